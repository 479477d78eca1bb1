#include "camera/CMyViewerGl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShader>
#include <QPainter>
#include <QSet>
#include <QWindow>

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

// The native window the picture is drawn on: a child of the view's top-level
// window, transparent for input (the pointer's events go to the widgets under
// it, as they did to the view).
class GlPictureSurface : public QWindow {
 public:
  GlPictureSurface(CMyViewerGl* view, const QSurfaceFormat& format) : view_(view) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    setFlags(Qt::Widget | Qt::WindowTransparentForInput);
  }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (isExposed() && view_) view_->renderToSurface();
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::UpdateRequest) {
      if (view_) view_->renderToSurface();
      return true;
    }
    return QWindow::event(e);
  }

 private:
  QPointer<CMyViewerGl> view_;
};

// Places every view's native window anew after any widget was shown, hidden,
// moved, resized, raised or reparented: one pass per turn of the event loop,
// however many such events came.
class GlViewPlacer : public QObject {
 public:
  static GlViewPlacer& instance() {
    // Goes with the application object.
    static QPointer<GlViewPlacer> placer;
    if (!placer) placer = new GlViewPlacer(QCoreApplication::instance());
    return *placer;
  }
  void add(CMyViewerGl* v) { views_.insert(v); }
  void remove(CMyViewerGl* v) { views_.remove(v); }
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { placeAll(); }, Qt::QueuedConnection);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::ZOrderChange:
      case QEvent::ParentChange:
        if (!views_.isEmpty() && o->isWidgetType()) schedule();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  explicit GlViewPlacer(QObject* app) : QObject(app) {
    if (app) app->installEventFilter(this);
  }
  void placeAll() {
    scheduled_ = false;
    const QSet<CMyViewerGl*> views = views_;  // placing may not add or remove, but stay safe
    for (CMyViewerGl* v : views)
      if (views_.contains(v)) v->place();
  }
  QSet<CMyViewerGl*> views_;
  bool scheduled_ = false;
};

namespace {

QSurfaceFormat surfaceFormat() {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  // Each view swaps its own window: waiting for the vertical blank there
  // would let nine views share one display refresh.
  f.setSwapInterval(0);
  return f;
}

QRect rectIn(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// An empty plain widget or frame paints nothing of its own worth keeping the
// picture from the screen for (layout placeholders, transparent holders).
bool seeThrough(const QWidget* w) {
  if (w->autoFillBackground()) return false;
  const QMetaObject* m = w->metaObject();
  if (m == &QWidget::staticMetaObject) return !w->testAttribute(Qt::WA_StyledBackground);
  if (m == &QFrame::staticMetaObject) return static_cast<const QFrame*>(w)->frameShape() == QFrame::NoFrame;
  return false;
}

// Whether a shown widget stacked above the view paints inside `mine` (in
// top-level coordinates): by its own rectangle, or, for a bare holder, by its
// children's.
bool paintsInside(const QWidget* w, const QWidget* top, const QRect& mine) {
  if (w->isWindow() || !w->isVisible()) return false;
  if (!rectIn(w, top).intersects(mine)) return false;
  if (!seeThrough(w)) return true;
  for (QObject* o : w->children())
    if (o->isWidgetType() && paintsInside(static_cast<QWidget*>(o), top, mine)) return true;
  return false;
}

}  // namespace

CMyViewerGl::CMyViewerGl(int, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::WindowStaysOnBottomHint);
  // The widget paints the picture only while the native window is aside;
  // nothing of the parents' background is needed under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  GlViewPlacer::instance().add(this);
}

CMyViewerGl::~CMyViewerGl() {
  GlViewPlacer::instance().remove(this);
  if (context_ && gl_ready_ && makeCurrent()) {
    fbo_.reset();
    const GLuint textures[] = {tex_y_, tex_u_, tex_v_};
    glDeleteTextures(3, textures);
    program_.removeAllShaders();
    context_->doneCurrent();
  }
  fbo_.reset();
  context_.reset();
  delete surface_.data();
}

void CMyViewerGl::showImage(long handle) {
  handle_ = handle;
  pending_ = true;
  if (native_ && surface_)
    surface_->requestUpdate();
  else
    update();
}

bool CMyViewerGl::drawsOnOwnSurface() const { return native_ && surface_ && surface_->isVisible(); }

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

void CMyViewerGl::updateTexture(unsigned int unit, unsigned int texture, int width, int height,
                                unsigned char* pixels) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels);
}

// Makes the view's context current, on its native window once that exists
// and on an offscreen surface before. The first time creates the context and
// runs initializeGL.
//
// Each view has a context of its own: one context made current on window
// after window costs a drawable switch in the driver for every picture.
bool CMyViewerGl::makeCurrent() {
  if (!context_) {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(surfaceFormat());
    if (!context->create()) return false;
    context_ = std::move(context);
    gl_ready_ = false;
  }
  bool current = false;
  if (surface_ && surface_->handle()) {
    current = context_->makeCurrent(surface_);
  } else {
    if (!offscreen_) {
      offscreen_ = std::make_unique<QOffscreenSurface>();
      offscreen_->setFormat(context_->format());
      offscreen_->create();
    }
    current = context_->makeCurrent(offscreen_.get());
  }
  if (!current) return false;
  if (!gl_ready_) {
    gl_ready_ = true;
    initializeGL();
    gl_size_ = QSize();
  }
  const QSize s = size() * devicePixelRatioF();
  if (s != gl_size_) {
    gl_size_ = s;
    resizeGL(s.width(), s.height());
  }
  return true;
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
  has_picture_ = false;  // new textures are empty
  tex_size_ = QSize();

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
  // picture into the textures; any other (a resize, a grab, an exposure)
  // draws the picture the textures still hold, so the view never shows an
  // empty frame between two pictures.
  if (pending_) {
    int w = 0;
    int h = 0;
    unsigned char* picture = Quex_Stream_LockAndGetBuffer(handle_, &w, &h);
    if (picture) {
      // Plane rows are tightly packed; widths need not be multiples of four.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      if (QSize(w, h) == tex_size_) {
        // Same size as the textures hold: their storage is kept and only
        // the pixels replaced.
        updateTexture(GL_TEXTURE0, tex_y_, w, h, picture);
        updateTexture(GL_TEXTURE1, tex_u_, w / 2, h / 2, picture + w * h);
        updateTexture(GL_TEXTURE2, tex_v_, w / 2, h / 2, picture + (5 * w * h) / 4);
      } else {
        Bind_Texture(GL_TEXTURE0, tex_y_, w, h, picture);
        Bind_Texture(GL_TEXTURE1, tex_u_, w / 2, h / 2, picture + w * h);
        Bind_Texture(GL_TEXTURE2, tex_v_, w / 2, h / 2, picture + (5 * w * h) / 4);
        tex_size_ = QSize(w, h);
      }
      has_picture_ = true;
    }
    Quex_Stream_ReleaseBuffer(handle_);
    pending_ = false;
  }
  if (!has_picture_) {
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    // The quad covers the whole viewport: nothing needs clearing under it.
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

// Draws the whole view into a framebuffer of the widget's size and reads it
// back; the native window is left as it is.
QImage CMyViewerGl::renderImage() {
  if (width() <= 0 || height() <= 0 || !makeCurrent()) return QImage();
  const qreal dpr = devicePixelRatioF();
  const QSize px = size() * dpr;
  if (!fbo_ || fbo_->size() != px) {
    fbo_.reset();
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(px);
  }
  fbo_->bind();
  glViewport(0, 0, px.width(), px.height());
  paintGL();
  QImage img = fbo_->toImage().convertToFormat(QImage::Format_RGB32);
  fbo_->release();
  img.setDevicePixelRatio(dpr);
  return img;
}

QImage CMyViewerGl::grabFramebuffer() {
  QImage img = renderImage();
  // The screen shows what was just drawn (a picture the grab took from the
  // stream included).
  if (native_ && surface_)
    surface_->requestUpdate();
  else
    update();
  return img;
}

void CMyViewerGl::renderToSurface() {
  if (!native_ || !surface_ || !surface_->isExposed() || !makeCurrent()) return;
  const qreal dpr = surface_->devicePixelRatio();
  // The window covers only clip_ of the widget; the picture is laid out over
  // the whole widget, the window showing its part of it.
  glViewport(qRound(-clip_.x() * dpr), qRound((clip_.y() + clip_.height() - height()) * dpr),
             qRound(width() * dpr), qRound(height() * dpr));
  paintGL();
  context_->swapBuffers(surface_);
}

void CMyViewerGl::paintEvent(QPaintEvent*) {
  // Under the native window nothing of this shows; it does while the window
  // is aside, and in grabs of the widget.
  QPainter p(this);
  const QImage img = renderImage();
  if (img.isNull())
    p.fillRect(rect(), Qt::black);
  else
    p.drawImage(rect(), img);
}

void CMyViewerGl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  GlViewPlacer::instance().schedule();
}

void CMyViewerGl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  GlViewPlacer::instance().schedule();
}

void CMyViewerGl::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (surface_) surface_->hide();
  native_ = false;
}

bool CMyViewerGl::coveredByWidgets(const QRect& mine) const {
  const QWidget* top = window();
  const QWidget* branch = this;
  for (const QWidget* p = parentWidget(); p; branch = p, p = p->parentWidget()) {
    const QObjectList& kids = p->children();
    bool above = false;
    for (QObject* o : kids) {
      if (o == branch) {
        above = true;
        continue;
      }
      if (above && o->isWidgetType() && paintsInside(static_cast<QWidget*>(o), top, mine)) return true;
    }
    if (p == top) break;
  }
  return false;
}

// Decides where the picture goes to the screen: through the native window,
// placed over the widget's part that its parents do not clip away, or, while
// widgets above the view cover it, painted by the widget itself.
void CMyViewerGl::place() {
  const QWidget* top = window();
  QWindow* top_handle = top->windowHandle();
  bool native = isVisible() && top_handle && width() > 0 && height() > 0;
  QRect visible;
  if (native) {
    const QRect mine = rectIn(this, top);
    visible = mine;
    for (const QWidget* p = parentWidget(); p && p != top; p = p->parentWidget()) visible &= rectIn(p, top);
    if (top != this) visible &= top->rect();
    native = !visible.isEmpty() && !coveredByWidgets(visible);
    visible.translate(-mine.topLeft());
  }
  if (!native) {
    if (native_) {
      native_ = false;
      if (surface_) surface_->hide();
      update();  // the widget paints the picture from now on
    }
    return;
  }
  if (!surface_) surface_ = new GlPictureSurface(this, surfaceFormat());
  if (surface_->parent() != top_handle) surface_->setParent(top_handle);
  const QRect geometry(mapTo(top, visible.topLeft()), visible.size());
  const bool moved = clip_ != visible || surface_->geometry() != geometry;
  clip_ = visible;
  if (surface_->geometry() != geometry) surface_->setGeometry(geometry);
  if (!native_ || !surface_->isVisible()) {
    native_ = true;
    surface_->show();
    surface_->raise();
  } else if (moved) {
    surface_->requestUpdate();
  }
}
