#include "camera/CMyViewerGl.h"

#include <QOpenGLShader>

#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"
#include "camera/GlQuad.h"

namespace {

const char* const vShader =
    "attribute vec4 vertexIn;\n"
    "attribute vec2 textureIn;\n"
    "varying vec2 textureOut;\n"
    "void main(void) {\n"
    "  gl_Position = vertexIn;\n"
    "  textureOut = textureIn;\n"
    "}\n";

// BT.601, video-range luma. Desktop GLSL has no precision statement.
const char* const fShader =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex_y;\n"
    "uniform sampler2D tex_u;\n"
    "uniform sampler2D tex_v;\n"
    "void main(void) {\n"
    "  float y = texture2D(tex_y, textureOut).r - 0.0625;\n"
    "  float u = texture2D(tex_u, textureOut).r - 0.5;\n"
    "  float v = texture2D(tex_v, textureOut).r - 0.5;\n"
    "  vec4 rgba = vec4(1.1643 * y + 1.5958 * v,\n"
    "                   1.1643 * y - 0.39173 * u - 0.81290 * v,\n"
    "                   1.1643 * y + 2.0170 * u,\n"
    "                   1.0);\n"
    "  gl_FragColor = clamp(rgba, 0.0, 1.0);\n"
    "}\n";

}  // namespace

CMyViewerGl::CMyViewerGl(int, QWidget* parent) : QOpenGLWidget(parent) {
  setWindowFlags(Qt::WindowStaysOnBottomHint);
}

CMyViewerGl::~CMyViewerGl() = default;

void CMyViewerGl::showImage(long handle) {
  handle_ = handle;
  pending_ = true;
  update();
}

GLuint CMyViewerGl::CreateTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

void CMyViewerGl::Bind_Texture(unsigned int unit, unsigned int texture, int width, int height,
                               unsigned char* pixels) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
}

void CMyViewerGl::initializeGL() {
  initializeOpenGLFunctions();

  auto* vertex = new QOpenGLShader(QOpenGLShader::Vertex, this);
  vertex->compileSourceCode(vShader);
  auto* fragment = new QOpenGLShader(QOpenGLShader::Fragment, this);
  fragment->compileSourceCode(fShader);
  program_.addShader(vertex);
  program_.addShader(fragment);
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
  has_picture_ = false;  // a new context has empty textures

  // One quad, drawn over everything: no depth test (with it, a later paint at
  // the same depth would fail against the uncleared depth buffer).
  glDisable(GL_DEPTH_TEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_MULTISAMPLE);
}

void CMyViewerGl::resizeGL(int w, int h) {
  glViewport(0, 0, w, h);
  glLoadIdentity();
  update();
}

void CMyViewerGl::paintGL() {
  // Every paint draws: one asked for by showImage takes the stream's newest
  // picture into the textures; any other (a resize, a grab, a new backing
  // framebuffer) draws the picture the textures still hold, so the view
  // never shows an empty frame between two pictures.
  if (pending_) {
    int w = 0;
    int h = 0;
    unsigned char* picture = Quex_Stream_LockAndGetBuffer(handle_, &w, &h);
    if (picture) {
      // Plane rows are tightly packed; widths need not be multiples of four.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      Bind_Texture(GL_TEXTURE0, tex_y_, w, h, picture);
      Bind_Texture(GL_TEXTURE1, tex_u_, w / 2, h / 2, picture + w * h);
      Bind_Texture(GL_TEXTURE2, tex_v_, w / 2, h / 2, picture + (5 * w * h) / 4);
      has_picture_ = true;
    }
    Quex_Stream_ReleaseBuffer(handle_);
    pending_ = false;
  }
  glClear(GL_COLOR_BUFFER_BIT);
  if (has_picture_) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex_y_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, tex_u_);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tex_v_);
    program_.setUniformValue("tex_y", 0);
    program_.setUniformValue("tex_u", 1);
    program_.setUniformValue("tex_v", 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  got_buffer_ = has_picture_;
}
