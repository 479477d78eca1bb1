/*
 * Draws I420 pictures on a full-viewport quad, converting them to RGB in the fragment shader.
 * showImage only notes the picture and asks for a repaint; paintGL later uploads its three planes
 * as textures, draws them and lets go of the pointer. The shader program, vertex arrays and
 * textures are set up once in initializeGL, and each paint relies on them.
 */
#include "camera/QivGlViewer.h"

#include <QOpenGLShader>

#include "camera/GlQuad.h"

namespace {

const char* const vShader1 =
    "attribute vec4 vertexIn;\n"
    "attribute vec2 textureIn;\n"
    "varying vec2 textureOut;\n"
    "void main(void) {\n"
    "  gl_Position = vertexIn;\n"
    "  textureOut = textureIn;\n"
    "}\n";

// Full-range YUV, no clamp.
const char* const fShader1 =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex_y;\n"
    "uniform sampler2D tex_u;\n"
    "uniform sampler2D tex_v;\n"
    "void main(void) {\n"
    "  float y = texture2D(tex_y, textureOut).r;\n"
    "  float u = texture2D(tex_u, textureOut).r - 0.5;\n"
    "  float v = texture2D(tex_v, textureOut).r - 0.5;\n"
    "  gl_FragColor = vec4(y + 1.13983 * v, y - 0.39465 * u - 0.58060 * v, y + 2.03211 * u, 1.0);\n"
    "}\n";

}  // namespace

QivGlViewer::QivGlViewer(int, QWidget* parent) : QOpenGLWidget(parent) {
  setWindowFlags(Qt::WindowStaysOnBottomHint);
}

QivGlViewer::~QivGlViewer() = default;

// Call it on the GUI thread: update() belongs there, and paintGL reads these fields without a
// lock. A second call before the repaint replaces the first picture, which is then never drawn.
void QivGlViewer::showImage(unsigned char* picture, int width, int height) {
  picture_ = picture;
  width_ = width;
  height_ = height;
  pending_ = true;
  update();
}

GLuint QivGlViewer::CreateTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter needs mipmaps, which are never made here; without this line the
  // texture would be incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

// The unit is the GL_TEXTURE0-style constant, while the sampler uniforms take the plain index 0, 1
// or 2. The storage is specified anew on each call, so the picture size may change between calls.
void QivGlViewer::Bind_Texture(unsigned int unit, unsigned int texture, int width, int height,
                               unsigned char* pixels) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
}

void QivGlViewer::initializeGL() {
  initializeOpenGLFunctions();

  auto* vertex = new QOpenGLShader(QOpenGLShader::Vertex, this);
  vertex->compileSourceCode(vShader1);
  auto* fragment = new QOpenGLShader(QOpenGLShader::Fragment, this);
  fragment->compileSourceCode(fShader1);
  program_.addShader(vertex);
  program_.addShader(fragment);
  // Attribute locations take effect at linking, so they are bound before link().
  program_.bindAttributeLocation("vertexIn", glquad::kVertexIn);
  program_.bindAttributeLocation("textureIn", glquad::kTextureIn);
  program_.link();
  program_.bind();

  glVertexAttribPointer(glquad::kVertexIn, 2, GL_FLOAT, GL_FALSE, 0, glquad::kVertices);
  glEnableVertexAttribArray(glquad::kVertexIn);
  glVertexAttribPointer(glquad::kTextureIn, 2, GL_FLOAT, GL_FALSE, 0, glquad::kTexCoords);
  glEnableVertexAttribArray(glquad::kTextureIn);

  tex_y_ = CreateTexture();
  tex_u_ = CreateTexture();
  tex_v_ = CreateTexture();

  glDisable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_MULTISAMPLE);
}

void QivGlViewer::resizeGL(int w, int h) {
  glViewport(0, 0, w, h);
  glLoadIdentity();
  update();
}

void QivGlViewer::paintGL() {
  if (!pending_) {
    got_buffer_ = false;
    return;
  }
  if (!picture_) {
    pending_ = false;
    return;
  }
  const int w = width_;
  const int h = height_;
  // Rows are packed without padding. With the default alignment of 4, a 322-byte chroma row
  // (picture width 644) would be read as 324 bytes and the plane would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  Bind_Texture(GL_TEXTURE0, tex_y_, w, h, picture_);
  glUniform1i(program_.uniformLocation("tex_y"), 0);
  // The planes follow one another: at 1280x720, Y takes 921600 bytes, U starts at 921600 and V at
  // 1152000, after U's 230400.
  Bind_Texture(GL_TEXTURE1, tex_u_, w / 2, h / 2, picture_ + w * h);
  glUniform1i(program_.uniformLocation("tex_u"), 1);
  Bind_Texture(GL_TEXTURE2, tex_v_, w / 2, h / 2, picture_ + (5 * w * h) / 4);
  glUniform1i(program_.uniformLocation("tex_v"), 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The caller may release the block once it is painted, so a later repaint must not find the
  // pointer.
  picture_ = nullptr;
  pending_ = false;
  got_buffer_ = true;
}
