#include "camera/CMyViewerGl.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QBackingStore>
#include <QPaintEngine>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShader>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"
#include "camera/GlQuad.h"
#include "camera/MediaTunables.h"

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

// The widgets shown over a picture: their own painting, premultiplied, laid
// over the picture as it lies on the screen (drawn with the picture's vertex
// shader).
const char* const coverFShader =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 textureOut;\n"
    "uniform sampler2D tex;\n"
    "void main(void) {\n"
    "  gl_FragColor = texture2D(tex, textureOut);\n"
    "}\n";

}  // namespace

namespace {

QSurfaceFormat surfaceFormat() {
  QSurfaceFormat f = QSurfaceFormat::defaultFormat();
  // A window's views are shown by one swap per pass, paced by the pictures:
  // waiting for the vertical blank would only hold the GUI thread.
  f.setSwapInterval(0);
  return f;
}

// The one OpenGL context of all views (textures, programs, the shared
// windows' drawings), with an offscreen surface for drawing while no window
// is current. One context made current on one window per pass costs no
// switch between contexts; it lives while any view does.
struct SharedGl {
  std::unique_ptr<QOpenGLContext> context;
  std::unique_ptr<QOffscreenSurface> offscreen;
  int views = 0;
  int keeps_back_buffer = -1;  // unknown until the context was current
  int presents_parts = -1;     // likewise
  QPointer<QWindow> window;    // the window the context was last made current on
  // Whatever is left at exit (a view never destroyed) is left alone: the
  // window system may be gone by then.
  ~SharedGl() {
    (void)context.release();
    (void)offscreen.release();
  }
};

SharedGl& sharedGl() {
  static SharedGl gl;
  return gl;
}

QOpenGLContext* sharedContext() {
  SharedGl& gl = sharedGl();
  if (!gl.context) {
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(surfaceFormat());
    if (!context->create()) return nullptr;
    gl.context = std::move(context);
    gl.keeps_back_buffer = -1;
    gl.presents_parts = -1;
  }
  return gl.context.get();
}

// Whether a swap leaves the window's back buffer as it was drawn, so that a
// pass need draw only the views with a new picture there. Mesa's software
// rasterizers copy the back buffer to the window on a swap and keep it;
// other drivers may hand back any older buffer, so there the views are kept
// in a framebuffer of the surface's own, copied whole to the window each pass
// (cheap on a graphics card, a full-window copy per pass in software).
// QIV_GL_COPY_PASS=1 in the environment takes the copying path under any
// driver: a switch for tests and diagnosis, so that the path of real
// graphics cards also runs under the software rasterizers.
bool keepsBackBuffer(QOpenGLFunctions* f) {
  SharedGl& gl = sharedGl();
  if (gl.keeps_back_buffer < 0) {
    static const bool copy_pass = qEnvironmentVariableIntValue("QIV_GL_COPY_PASS") == 1;
    const char* renderer = reinterpret_cast<const char*>(f->glGetString(GL_RENDERER));
    const QByteArray r = renderer ? QByteArray(renderer) : QByteArray();
    gl.keeps_back_buffer = !copy_pass && (r.startsWith("llvmpipe") || r.startsWith("softpipe")) ? 1 : 0;
  }
  return gl.keeps_back_buffer == 1;
}

// Showing parts of a window's back buffer: GLX's copy of a rectangle of the
// back buffer to the window (GLX_MESA_copy_sub_buffer), where the context is
// a GLX one and its screen offers the copy. A pass that drew a few views
// then hands the window system only their rectangles instead of the whole
// window. The entry points are looked up through the context: the program
// links no GLX of its own. QIV_GL_WHOLE_PRESENT=1 in the environment shows
// the whole window every pass (diagnosis, and a driver whose copy fails).
struct PartPresenter {
  using Display = void;
  using CopySubBuffer = void (*)(Display*, unsigned long, int, int, int, int);
  Display* (*current_display)() = nullptr;
  unsigned long (*current_drawable)() = nullptr;
  CopySubBuffer copy = nullptr;

  // With the shared context current on a window: copies the rectangles
  // (OpenGL window coordinates) to the window. False when it could not.
  bool present(const QVector<QRect>& rects) const {
    Display* dpy = current_display();
    const unsigned long drawable = current_drawable();
    if (!dpy || !drawable) return false;
    for (const QRect& r : rects) copy(dpy, drawable, r.x(), r.y(), r.width(), r.height());
    return true;
  }
};

// The presenter of the shared context, looked up once per context; null
// where only whole presents are offered.
const PartPresenter* partPresenter(QOpenGLContext* context) {
  static PartPresenter presenter;
  SharedGl& gl = sharedGl();
  if (gl.presents_parts < 0) {
    gl.presents_parts = 0;
    static const bool whole_only = qEnvironmentVariableIntValue("QIV_GL_WHOLE_PRESENT") == 1;
    const bool glx = QGuiApplication::platformName() == QLatin1String("xcb") &&
                     QByteArray(context->nativeHandle().typeName()) == "QGLXNativeContext";
    if (!whole_only && glx) {
      using Display = PartPresenter::Display;
      auto query_extensions = reinterpret_cast<const char* (*)(Display*, int)>(
          context->getProcAddress("glXQueryExtensionsString"));
      auto current_context = reinterpret_cast<void* (*)()>(context->getProcAddress("glXGetCurrentContext"));
      auto query_context = reinterpret_cast<int (*)(Display*, void*, int, int*)>(
          context->getProcAddress("glXQueryContext"));
      presenter.current_display = reinterpret_cast<Display* (*)()>(context->getProcAddress("glXGetCurrentDisplay"));
      presenter.current_drawable =
          reinterpret_cast<unsigned long (*)()>(context->getProcAddress("glXGetCurrentDrawable"));
      presenter.copy = reinterpret_cast<PartPresenter::CopySubBuffer>(context->getProcAddress("glXCopySubBufferMESA"));
      Display* dpy = presenter.current_display ? presenter.current_display() : nullptr;
      void* current = current_context ? current_context() : nullptr;
      int screen = -1;
      constexpr int kGlxScreen = 0x800C;  // GLX_SCREEN
      constexpr int kSuccess = 0;
      if (dpy && current && query_context && query_extensions && presenter.current_drawable && presenter.copy &&
          query_context(dpy, current, kGlxScreen, &screen) == kSuccess && screen >= 0) {
        const QByteArray extensions(query_extensions(dpy, screen));
        if (extensions.split(' ').contains("GLX_MESA_copy_sub_buffer")) gl.presents_parts = 1;
      }
    }
  }
  return gl.presents_parts == 1 ? &presenter : nullptr;
}

// With no surface named: wherever the context is current already (drawing
// into a framebuffer of a view's own, or releasing what was made in it, needs
// no particular surface), else its offscreen one. Moving it off a window
// would make that window's next pass draw every view anew (see pass()): a
// tile's preview grab every hundred pictures cost nine-view grids a
// whole-window present each.
bool makeSharedCurrent(QSurface* surface) {
  QOpenGLContext* context = sharedContext();
  if (!context) return false;
  SharedGl& gl = sharedGl();
  if (!surface && QOpenGLContext::currentContext() == context &&
      ((gl.offscreen && context->surface() == gl.offscreen.get()) ||
       (gl.window && gl.window->handle() && context->surface() == gl.window.data())))
    return true;
  if (surface && surface->surfaceClass() == QSurface::Window) gl.window = static_cast<QWindow*>(surface);
  if (!surface) {
    if (!gl.offscreen) {
      gl.offscreen = std::make_unique<QOffscreenSurface>();
      gl.offscreen->setFormat(context->format());
      gl.offscreen->create();
    }
    surface = gl.offscreen.get();
  }
  return context->makeCurrent(surface);
}

// The shared context current on its offscreen surface, only while it exists
// (for releasing what was made in it; never makes a new one).
bool makeExistingCurrent() { return sharedGl().context && makeSharedCurrent(nullptr); }

// The shared context current on its offscreen surface, whatever surface it is
// current on now.
bool makeOffscreenCurrent() {
  QOpenGLContext* context = sharedContext();
  if (!context) return false;
  SharedGl& gl = sharedGl();
  if (!gl.offscreen) {
    gl.offscreen = std::make_unique<QOffscreenSurface>();
    gl.offscreen->setFormat(context->format());
    gl.offscreen->create();
  }
  return context->makeCurrent(gl.offscreen.get());
}

std::function<void(QWindow*)>& passShownHook() {
  static std::function<void(QWindow*)> hook;
  return hook;
}

// Set while a widget over a view is painted into its cover image: the paint
// events that sends are not news of the widget.
bool painting_covers = false;

// A rectangle of a window's logical coordinates (y down) as OpenGL's window
// coordinates (y up, device pixels), for glViewport and glScissor.
QRect glRect(const QRect& r, int window_height, qreal dpr) {
  return QRect(qRound(r.x() * dpr), qRound((window_height - r.y() - r.height()) * dpr), qRound(r.width() * dpr),
               qRound(r.height() * dpr));
}

}  // namespace

// The native window a top-level window's views are drawn on: a child of that
// window, transparent for input (the pointer's events go to the widgets
// under it), over the whole top-level window and shaped to its views'
// visible parts. A pass draws only the views with a new picture (all of
// them after a resize, an exposure or a change of places), each clipped to
// its visible part, with the widgets shown over it blended on top, at most
// once per display refresh, and shows them: only their rectangles where the
// window system takes parts, else the whole window by one swap. The views'
// last drawings stay in the back buffer where the driver
// keeps it, else in a framebuffer of the window's size copied to the window
// each pass. A widget over a view is painted into a texture of its own only
// when it repaints; a picture draws it from there.
class GlWindowSurface : public QWindow {
 public:
  explicit GlWindowSurface(QWindow* top) : QWindow(top) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(surfaceFormat());
    setFlags(Qt::Widget | Qt::WindowTransparentForInput);
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace_, &QTimer::timeout, this, [this] { pass(); });
    follow_wait_.setSingleShot(true);
    QObject::connect(&follow_wait_, &QTimer::timeout, this, [this] {
      waited_out_ = true;
      pass();
    });
    all().append(this);
    watchWindowSystemSizes();
  }
  ~GlWindowSurface() override {
    all().removeAll(this);
    for (CMyViewerGl* v : members_) {
      v->surface_ = nullptr;
      v->native_ = false;
    }
    releaseGl();
  }

  // The surface of a top-level window, made on first use.
  static GlWindowSurface* of(QWindow* top) {
    for (GlWindowSurface* s : all())
      if (s->parent() == top) return s;
    return new GlWindowSurface(top);
  }
  // Applies the views' new places to every surface whose views moved, came
  // or went.
  static void relayoutAll() {
    const QList<GlWindowSurface*> surfaces = all();
    for (GlWindowSurface* s : surfaces)
      if (s->layout_changed_) s->relayout();
  }

  void join(CMyViewerGl* v) {
    if (!members_.contains(v)) members_.append(v);
    layout_changed_ = true;
  }
  void leave(CMyViewerGl* v) {
    members_.removeAll(v);
    v->on_screen_ = false;
    v->drawn_area_ = QRect();
    layout_changed_ = true;
    // The framebuffer and the covers go while the shared context still lives.
    if (members_.isEmpty()) releaseGl();
  }
  void layoutChanged() { layout_changed_ = true; }

  // The top-level window `top` changes size (maximised, restored, full
  // screen, resized by the window system or by the program): its views are
  // about to be laid out anew. The window system does not change the
  // shared window with it, which keeps its last drawing, the views' pictures
  // at their places for the old size, over whatever the views' new places
  // are. Told before the top-level is painted at its new size: the shared
  // window shows nothing from now on, so that that painting (each view's
  // picture at its new place, see CMyViewerGl::paintEvent) reaches the whole
  // window; the next pass draws every view at its new place and shows them.
  static void topResizing(const QWindow* top) {
    for (GlWindowSurface* s : all())
      if (s->parent() == top) s->hideUntilDrawn();
  }

  // A widget painted: the covers it is part of are painted anew for the next
  // pass.
  static void coverPainted(QWidget* w) {
    if (painting_covers) return;
    for (GlWindowSurface* s : all()) {
      bool stale = false;
      for (auto it = s->covers_.begin(); it != s->covers_.end(); ++it) {
        QWidget* c = it.key();
        if (it->stale || !it->widget) continue;
        if (c == w || c->isAncestorOf(w)) {
          it->stale = true;
          stale = true;
        }
      }
      if (stale) s->schedule();
    }
  }
  // Whether the window system has not yet given the top-level window `top`
  // the size the program gave it (resized by the program itself: Qt paints
  // the window at once at its new size, while the window manager applies
  // the size some time later, on a busy machine tens of milliseconds or
  // more). Until then a drawing for the new size lands in the window at its
  // old size, where the views' new places lie over other views' old places
  // and the old layout's painting shows around it.
  static bool windowSystemBehind(const QWindow* top) {
    return top && top->handle() && awaiting().contains(top->winId());
  }

  // The top-level window `top` of views was given the size `size`: by the
  // window system (which told it first), or by the program, and then the
  // window system has yet to follow. Only where the window system tells
  // sizes (X11).
  static void topResized(const QWindow* top, QSize size) {
    if (!top || !top->handle() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    const quintptr id = top->winId();
    const qreal dpr = top->devicePixelRatio();
    const QSize native(qRound(size.width() * dpr), qRound(size.height() * dpr));
    const auto told = windowSystemSizes().constFind(id);
    if (told != windowSystemSizes().constEnd() && *told == native)
      awaiting().remove(id);
    else
      awaiting()[id] = native;
  }

  // The window system gave the window `id` this size (device pixels): told
  // of every X11 ConfigureNotify about a window itself.
  static void windowSystemSized(quintptr id, QSize size) {
    windowSystemSizes()[id] = size;
    const auto it = awaiting().find(id);
    if (it == awaiting().end() || *it != size) return;
    awaiting().erase(it);
    // The window has the size its views were laid out for: the views that
    // painted no picture meanwhile paint it again, and a pass held for it
    // draws them at their places.
    for (GlWindowSurface* s : all()) {
      const QWindow* top = static_cast<const QWindow*>(s->parent());
      if (!top || !top->handle() || top->winId() != id) continue;
      s->follow_wait_.stop();
      s->waited_out_ = false;
      for (CMyViewerGl* v : qAsConst(s->members_))
        if (v->held_) {
          v->held_ = false;
          v->update();
        }
      s->schedule();
    }
  }
  // The window `id` is gone.
  static void windowSystemDestroyed(quintptr id) {
    windowSystemSizes().remove(id);
    awaiting().remove(id);
  }

  static bool anyCovers() {
    for (GlWindowSurface* s : all())
      if (!s->covers_.isEmpty()) return true;
    return false;
  }

  // A pass once a picture is due, at most once per display refresh: at
  // once when the last pass is a refresh or more ago, else when it will be.
  // The pass draws every picture given until then, each view's newest, so
  // a picture is lost only when a pass comes later than the camera's next
  // picture; the window system is handed one present per refresh at most,
  // however many cameras the window shows.
  void schedule() {
    if (pace_.isActive()) return;
    const qint64 interval_ns = presentIntervalNs();
    const qint64 since_ns = last_pass_.isValid() ? last_pass_.nsecsElapsed() : interval_ns;
    const qint64 wait_ns = qBound<qint64>(0, interval_ns - since_ns, interval_ns);
    // Rounded up: a timer of whole milliseconds never comes early.
    pace_.start(int((wait_ns + 999999) / 1000000));
  }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (!isExposed()) return;
    redraw_all_ = true;
    pace_.stop();
    pass();
  }

 private:
  static QList<GlWindowSurface*>& all() {
    static QList<GlWindowSurface*> surfaces;
    return surfaces;
  }

  // The sizes the window system last gave the program's windows, by window
  // id; and those the program gave top-level windows of views that the
  // window system has yet to give them.
  static QHash<quintptr, QSize>& windowSystemSizes() {
    static QHash<quintptr, QSize> sizes;
    return sizes;
  }
  static QHash<quintptr, QSize>& awaiting() {
    static QHash<quintptr, QSize> sizes;
    return sizes;
  }
  static void watchWindowSystemSizes();

  // Whether a pass waits for the window system to give the top-level window
  // the size the views were laid out for (see windowSystemBehind): shown
  // now, the views' pictures would lie at their new places in the window at
  // its old size. A window system that never answers keeps them off the
  // screen for kViewWindowSystemWaitMs at most.
  bool holdForWindowSystem() {
    if (!windowSystemBehind(static_cast<const QWindow*>(parent()))) {
      follow_wait_.stop();
      waited_out_ = false;
      return false;
    }
    if (waited_out_) return false;
    if (!follow_wait_.isActive()) follow_wait_.start(mediatunables::kViewWindowSystemWaitMs);
    return true;
  }

  // One refresh of the screen the window is on.
  qint64 presentIntervalNs() const {
    const QScreen* s = screen();
    const qreal rate = s ? s->refreshRate() : 0.0;
    const qreal hz = rate > 0.0 ? qBound<qreal>(mediatunables::kViewPresentMinHz, rate,
                                                mediatunables::kViewPresentMaxHz)
                                : qreal(mediatunables::kViewPresentHz);
    return qint64(1e9 / hz);
  }

  // The window lies over the whole top-level window from its corner, so
  // that showing, hiding or moving views only reshapes it: a window moved or
  // grown at its top or left shows its old drawing shifted (a compositor or
  // the driver may put it on the screen before the next pass), which would
  // lay one view's picture on another's place. Until a pass has drawn the
  // views in their new places the shape keeps only what each view showed
  // before and still has; the pass widens it to every view's part after its
  // swap, so that no part shows before it was drawn for the view now there.
  void relayout() {
    layout_changed_ = false;
    if (members_.isEmpty()) {
      hide();
      applied_ = QRegion();
      mask_pending_ = false;
      return;
    }
    QRect bounds;
    QRegion shape;
    for (CMyViewerGl* v : qAsConst(members_)) {
      bounds |= v->area_;
      shape += v->area_;
    }
    const QWindow* top = static_cast<const QWindow*>(parent());
    const QRect geometry_wanted = QRect(QPoint(), top ? top->size() : QSize())
                                      .united(QRect(0, 0, bounds.x() + bounds.width(), bounds.y() + bounds.height()));
    for (CMyViewerGl* v : qAsConst(members_))
      if (v->area_ != v->drawn_area_) v->on_screen_ = false;
    redraw_all_ = true;
    if (!isVisible()) {
      // Nothing of an earlier drawing to show.
      setGeometry(geometry_wanted);
      setMask(shape);
      applied_ = shape;
      mask_pending_ = false;
      show();
      raise();
      schedule();
      return;
    }
    QRegion keep;
    for (CMyViewerGl* v : qAsConst(members_))
      if (v->on_screen_) keep += v->area_;
    keep &= applied_;
    if (geometry() != geometry_wanted) setGeometry(geometry_wanted);
    if (keep != applied_) {
      // An empty mask would show the whole window: a point outside it shows
      // nothing.
      setMask(keep.isEmpty() ? QRegion(-1, -1, 1, 1) : keep);
      applied_ = keep;
    }
    target_ = shape;
    mask_pending_ = target_ != applied_;
    schedule();
  }

  void hideUntilDrawn() {
    for (CMyViewerGl* v : qAsConst(members_)) {
      v->on_screen_ = false;
      v->drawn_area_ = QRect();
    }
    layout_changed_ = true;
    redraw_all_ = true;
    if (isVisible() && !applied_.isEmpty()) {
      // An empty mask would show the whole window: a point outside it shows
      // nothing.
      setMask(QRegion(-1, -1, 1, 1));
      applied_ = QRegion();
    }
  }

  // A widget over views: its painting as a texture of the shared context.
  struct Cover {
    QPointer<QWidget> widget;
    GLuint texture = 0;
    bool stale = true;  // painted since the texture was made
  };

  void releaseGl() {
    if ((fbo_ || !covers_.isEmpty() || cover_program_) && makeExistingCurrent()) {
      fbo_.reset();
      for (const Cover& c : qAsConst(covers_))
        if (c.texture) QOpenGLContext::currentContext()->functions()->glDeleteTextures(1, &c.texture);
      cover_program_.reset();
    }
    // Without the context, whatever it held went with it.
    covers_.clear();
    (void)cover_program_.release();
    fbo_.reset();
  }

  // The covers of every member, painted anew where they repainted; covers no
  // member has any more go. Marks the members whose covers changed.
  void refreshCovers(QOpenGLFunctions* f, qreal dpr) {
    QSet<QWidget*> used;
    for (CMyViewerGl* v : qAsConst(members_))
      for (const QPointer<QWidget>& w : qAsConst(v->covers_))
        if (w) used.insert(w.data());
    for (auto it = covers_.begin(); it != covers_.end();) {
      if (!used.contains(it.key()) || !it->widget) {
        if (it->texture) f->glDeleteTextures(1, &it->texture);
        it = covers_.erase(it);
      } else {
        ++it;
      }
    }
    QSet<QWidget*> fresh;
    for (QWidget* w : qAsConst(used)) {
      Cover& c = covers_[w];
      if (!c.widget) c.widget = w;
      if (!c.stale && c.texture) continue;
      QImage img(w->size() * dpr, QImage::Format_RGBA8888_Premultiplied);
      if (img.isNull()) continue;
      img.setDevicePixelRatio(dpr);
      img.fill(Qt::transparent);
      QWidget::RenderFlags flags = QWidget::DrawChildren;
      if (w->autoFillBackground()) flags |= QWidget::DrawWindowBackground;
      painting_covers = true;
      w->render(&img, QPoint(), QRegion(), flags);
      painting_covers = false;
      if (!c.texture) {
        f->glGenTextures(1, &c.texture);
        f->glBindTexture(GL_TEXTURE_2D, c.texture);
        // Laid over the screen pixel for pixel.
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      }
      f->glActiveTexture(GL_TEXTURE0);
      f->glBindTexture(GL_TEXTURE_2D, c.texture);
      f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width(), img.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      img.constBits());
      c.stale = false;
      fresh.insert(w);
    }
    if (fresh.isEmpty()) return;
    for (CMyViewerGl* v : qAsConst(members_))
      for (const QPointer<QWidget>& w : qAsConst(v->covers_))
        if (w && fresh.contains(w.data())) v->dirty_ = true;
  }

  // Blends the widgets over a view just drawn, each clipped to the view's
  // visible part and to what its parents let show.
  void drawCovers(CMyViewerGl* v, QOpenGLFunctions* f, const QPoint& origin, qreal dpr) {
    if (v->covers_.isEmpty()) return;
    if (!cover_program_) {
      cover_program_ = std::make_unique<QOpenGLShaderProgram>();
      cover_program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vShader);
      cover_program_->addShaderFromSourceCode(QOpenGLShader::Fragment, coverFShader);
      cover_program_->bindAttributeLocation("vertexIn", glquad::kVertexIn);
      cover_program_->bindAttributeLocation("textureIn", glquad::kTextureIn);
      cover_program_->link();
    }
    cover_program_->bind();
    cover_program_->setUniformValue("tex", 0);
    f->glActiveTexture(GL_TEXTURE0);
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < v->covers_.size(); ++i) {
      const auto it = covers_.constFind(v->covers_[i].data());
      if (it == covers_.constEnd() || !it->texture) continue;
      const QRect clip = v->area_ & v->cover_clips_[i];
      if (clip.isEmpty()) continue;
      const QRect viewport = glRect(v->cover_rects_[i].translated(-origin), height(), dpr);
      const QRect scissor = glRect(clip.translated(-origin), height(), dpr);
      f->glViewport(viewport.x(), viewport.y(), viewport.width(), viewport.height());
      f->glScissor(scissor.x(), scissor.y(), scissor.width(), scissor.height());
      f->glBindTexture(GL_TEXTURE_2D, it->texture);
      f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    f->glDisable(GL_BLEND);
  }

  void pass() {
    if (!isExposed() || members_.isEmpty() || !handle()) return;
    if (holdForWindowSystem()) return;
    // The context made current on another surface since the last pass (a
    // view read back through its own framebuffer, another window's views):
    // binding this window again may hand the driver a new back buffer, with
    // none of the views' drawings. Every view is drawn then, not only those
    // with a new picture, or the others would show black.
    const qreal dpr = devicePixelRatio();
    const QSize px = size() * dpr;
    if (px.isEmpty()) return;
    QOpenGLContext* shared = sharedGl().context.get();
    const bool bound_here = shared && shared->surface() == this;
    // The window changed size since the context was bound to it: the
    // software rasterizers learn a window's size only when a swap ends a
    // frame or when the context is bound to the window anew, so this pass
    // would draw into a buffer of the old size and show it, the views'
    // pictures at their old places, where the shape now shows the views'
    // new places, until the next pass. The context is bound anew (by way of
    // its offscreen surface) before anything is drawn.
    if (bound_here && px != bound_size_ && !makeOffscreenCurrent()) return;
    if (!bound_here || px != bound_size_) redraw_all_ = true;
    if (!makeSharedCurrent(this)) return;
    bound_size_ = px;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    QOpenGLFunctions* f = context->functions();
    const bool direct = keepsBackBuffer(f);
    if (direct) {
      fbo_.reset();
      if (px != back_size_) {
        back_size_ = px;
        redraw_all_ = true;
      }
    } else if (!fbo_ || fbo_->size() != px) {
      fbo_.reset();
      fbo_ = std::make_unique<QOpenGLFramebufferObject>(px);
      redraw_all_ = true;
    }
    // A view's first use makes its program and textures and clears whatever
    // is bound: before drawing any view, and then all are drawn.
    for (CMyViewerGl* v : members_)
      if (v->ensureGl()) redraw_all_ = true;
    refreshCovers(f, dpr);
    last_pass_.start();
    // Whether the whole window is drawn anew and shown; else only the views
    // drawn are, where the window system can be handed parts.
    const bool whole = redraw_all_;
    const PartPresenter* parts = whole ? nullptr : partPresenter(context);
    QRegion drawn;
    if (!direct) fbo_->bind();
    f->glEnable(GL_SCISSOR_TEST);
    const QPoint origin = geometry().topLeft();
    for (CMyViewerGl* v : members_) {
      if (!redraw_all_ && !v->pending_ && !v->dirty_) continue;
      drawn += v->area_.translated(-origin);
      // The picture is laid out over the whole view; the window shows the
      // part of it its parents do not clip away.
      const QRect viewport = glRect(v->full_.translated(-origin), height(), dpr);
      const QRect scissor = glRect(v->area_.translated(-origin), height(), dpr);
      f->glViewport(viewport.x(), viewport.y(), viewport.width(), viewport.height());
      f->glScissor(scissor.x(), scissor.y(), scissor.width(), scissor.height());
      v->paintGL();
      drawCovers(v, f, origin, dpr);
      v->dirty_ = false;
    }
    f->glDisable(GL_SCISSOR_TEST);
    // The window's own framebuffer bound again however the pass ends.
    if (!direct) fbo_->release();
    redraw_all_ = false;
    // The drawn parts in OpenGL's window coordinates, for a part present.
    QVector<QRect> gl_parts;
    if (parts) {
      for (const QRect& r : drawn) gl_parts.append(glRect(r, height(), dpr) & QRect(QPoint(), px));
      if (gl_parts.isEmpty()) return;  // nothing new to show
    }
    if (!direct) {
      if (parts) {
        for (const QRect& r : qAsConst(gl_parts))
          QOpenGLFramebufferObject::blitFramebuffer(nullptr, r, fbo_.get(), r);
      } else {
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, QRect(QPoint(), px), fbo_.get(), QRect(QPoint(), px));
      }
    }
    if (!parts || !parts->present(gl_parts)) {
      if (parts && !direct)
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, QRect(QPoint(), px), fbo_.get(), QRect(QPoint(), px));
      context->swapBuffers(this);
    }
    // Every view is drawn in its place now: the shape may show them all
    // (the window system takes the new shape after the drawing).
    for (CMyViewerGl* v : qAsConst(members_)) {
      v->drawn_area_ = v->area_;
      v->on_screen_ = true;
    }
    const bool widened = mask_pending_ && !(target_ - applied_).isEmpty();
    if (mask_pending_) {
      setMask(target_);
      applied_ = target_;
      mask_pending_ = false;
    }
    if (widened) {
      // Where the window system keeps no drawing of a window's parts its
      // shape hides (a bare X server; a compositing manager's copy of the
      // top-level window, which this window draws into through its shape),
      // the present above reached only the parts shown before, and the
      // parts the shape adds show what lay under them: the top-level
      // window's own painting, which may still be of the old size (painted
      // late on a busy machine). The views' drawing is shown once more, over
      // every part the shape shows now.
      if (!direct)
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, QRect(QPoint(), px), fbo_.get(), QRect(QPoint(), px));
      context->swapBuffers(this);
    }
    if (passShownHook()) passShownHook()(this);
  }

  QList<CMyViewerGl*> members_;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;  // every view's last drawing
  QHash<QWidget*, Cover> covers_;
  std::unique_ptr<QOpenGLShaderProgram> cover_program_;
  bool redraw_all_ = true;
  bool layout_changed_ = false;
  QRegion applied_;            // the shape the window has
  QRegion target_;             // the shape it takes after the next pass
  bool mask_pending_ = false;  // target_ waits for that pass
  QSize back_size_;  // the window's size when its back buffer was last drawn whole
  QSize bound_size_;  // the window's size when the context was last bound to it
  QTimer pace_;
  QTimer follow_wait_;       // the give-up time of a pass held for the window system
  bool waited_out_ = false;  // it ran out: passes go on until the window system answers
  QElapsedTimer last_pass_;  // when the last pass drew
};

namespace {

// Reads the window system's ConfigureNotify events before Qt handles them:
// the sizes the X server gave the windows (Qt's windows report the size the
// program asked for from the moment it asked).
class WindowSystemSizeFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* e = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = e->response_type & 0x7f;
    if (kind == XCB_CONFIGURE_NOTIFY) {
      const auto* c = static_cast<const xcb_configure_notify_event_t*>(message);
      if (c->event == c->window) GlWindowSurface::windowSystemSized(c->window, QSize(c->width, c->height));
    } else if (kind == XCB_DESTROY_NOTIFY) {
      const auto* d = static_cast<const xcb_destroy_notify_event_t*>(message);
      if (d->event == d->window) GlWindowSurface::windowSystemDestroyed(d->window);
    }
    return false;
  }
};

}  // namespace

void GlWindowSurface::watchWindowSystemSizes() {
  static WindowSystemSizeFilter filter;
  static QPointer<QCoreApplication> watched;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || watched == app) return;
  app->installNativeEventFilter(&filter);
  watched = app;
}

// Places every view anew after any widget was shown, hidden,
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
      case QEvent::Resize:
        // A top-level window's new size: sent before the window is painted
        // at that size.
        if (!views_.isEmpty() && o->isWidgetType()) {
          const auto* w = static_cast<const QWidget*>(o);
          const auto* r = static_cast<const QResizeEvent*>(e);
          if (w->isWindow() && w->windowHandle() && r->oldSize().isValid() && r->oldSize() != r->size()) {
            if (w->isVisible()) GlWindowSurface::topResized(w->windowHandle(), r->size());
            GlWindowSurface::topResizing(w->windowHandle());
          }
        }
        Q_FALLTHROUGH();
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::ZOrderChange:
      case QEvent::ParentChange:
        if (!views_.isEmpty() && o->isWidgetType()) schedule();
        break;
      case QEvent::Paint:
        // A widget over a picture repaints: the pass draws it anew.
        if (o->isWidgetType() && GlWindowSurface::anyCovers())
          GlWindowSurface::coverPainted(static_cast<QWidget*>(o));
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
    GlWindowSurface::relayoutAll();
  }
  QSet<CMyViewerGl*> views_;
  bool scheduled_ = false;
};

namespace {

QRect rectIn(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// An empty plain widget or frame paints nothing of its own worth keeping the
// picture from the screen for (layout placeholders, transparent holders).
// One the style sheet gives a background (a bar on a dark backing) paints
// that background under its children.
bool seeThrough(const QWidget* w) {
  if (w->autoFillBackground() || w->testAttribute(Qt::WA_StyledBackground)) return false;
  const QMetaObject* m = w->metaObject();
  if (m == &QWidget::staticMetaObject) return true;
  if (m == &QFrame::staticMetaObject) return static_cast<const QFrame*>(w)->frameShape() == QFrame::NoFrame;
  return false;
}

// The widgets a shown widget stacked above the view paints inside `mine`
// with (in top-level coordinates), lowest first: itself, or, for a bare
// holder, those of its children.
void collectCovers(QWidget* w, const QWidget* top, const QRect& mine, QVector<QWidget*>* out) {
  if (w->isWindow() || !w->isVisible()) return;
  if (!rectIn(w, top).intersects(mine)) return;
  if (!seeThrough(w)) {
    out->append(w);
    return;
  }
  for (QObject* o : w->children())
    if (o->isWidgetType()) collectCovers(static_cast<QWidget*>(o), top, mine, out);
}

// The part of a widget its parents let show, in top-level coordinates.
QRect shownPart(const QWidget* w, const QWidget* top) {
  QRect r = rectIn(w, top);
  for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget()) r &= rectIn(p, top);
  if (top != w) r &= top->rect();
  return r;
}

}  // namespace

void CMyViewerGl::setPassShownHook(std::function<void(QWindow*)> hook) { passShownHook() = std::move(hook); }

CMyViewerGl::CMyViewerGl(int, QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::WindowStaysOnBottomHint);
  // The widget paints the picture only while the native window is aside;
  // nothing of the parents' background is needed under it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ++sharedGl().views;
  GlViewPlacer::instance().add(this);
}

CMyViewerGl::~CMyViewerGl() {
  GlViewPlacer::instance().remove(this);
  leaveSurface();
  if (gl_ready_ && makeSharedCurrent(nullptr)) {
    fbo_.reset();
    const GLuint textures[] = {tex_y_, tex_u_, tex_v_};
    glDeleteTextures(3, textures);
    program_.removeAllShaders();
    program_.release();
  }
  fbo_.reset();
  SharedGl& gl = sharedGl();
  if (--gl.views == 0) {
    // The last view: the context goes with it (the surfaces' drawings went
    // as their last views left).
    if (gl.context) gl.context->doneCurrent();
    gl.context.reset();
    gl.offscreen.reset();
  }
}

void CMyViewerGl::leaveSurface() {
  if (surface_) {
    surface_->leave(this);
    GlViewPlacer::instance().schedule();
  }
  surface_ = nullptr;
  native_ = false;
}

void CMyViewerGl::showImage(long handle) {
  handle_ = handle;
  pending_ = true;
  if (native_ && surface_)
    surface_->schedule();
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

// Makes the shared context current on its offscreen surface, for drawing
// into a framebuffer of the view's own.
bool CMyViewerGl::makeCurrent() {
  if (!makeSharedCurrent(nullptr)) return false;
  ensureGl();
  const QSize s = size() * devicePixelRatioF();
  if (s != gl_size_) {
    gl_size_ = s;
    resizeGL(s.width(), s.height());
  }
  return true;
}

// With the shared context current: the view's program and textures, once.
// Whether they were made now.
bool CMyViewerGl::ensureGl() {
  if (gl_ready_) return false;
  gl_ready_ = true;
  initializeGL();
  gl_size_ = QSize();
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

// Called just before a drawing at a new size (which follows at once): no
// repaint of its own to ask for.
void CMyViewerGl::resizeGL(int w, int h) {
  glViewport(0, 0, w, h);
  glLoadIdentity();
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
      dirty_ = true;
    }
    Quex_Stream_ReleaseBuffer(handle_);
    pending_ = false;
  }
  if (!has_picture_) {
    glClear(GL_COLOR_BUFFER_BIT);
  } else {
    // The quad covers the whole viewport: nothing needs clearing under it.
    // Views share the context: each binds its own program.
    program_.bind();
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
  // A picture taken here is not yet on the shared window.
  if (dirty_ && native_ && surface_) surface_->schedule();
  return img;
}

QImage CMyViewerGl::grabFramebuffer() {
  QImage img = renderImage();
  // The screen shows what was just drawn (a picture the grab took from the
  // stream included).
  if (!native_ || !surface_) update();
  return img;
}

void CMyViewerGl::paintEvent(QPaintEvent*) {
  // Under the shared window nothing of this shows; it does while the view
  // is out of it, and in grabs of the widget. A picture asked for meanwhile
  // is left to the shared window's next pass, which draws it with the other
  // views' pictures.
  QPainter p(this);
  QBackingStore* store = backingStore();
  const bool on_window = store && p.paintEngine() && p.paintEngine()->paintDevice() == store->paintDevice();
  if (on_window && GlWindowSurface::windowSystemBehind(window()->windowHandle())) {
    // The window is painted at a size the window system has not given it
    // yet: the painting lands in the window at its old size, where this
    // view's new place may lie over another view's. No picture until the
    // window has its size (the view paints again then).
    p.fillRect(rect(), Qt::black);
    held_ = true;
    return;
  }
  if (native_ && surface_ && on_screen_) {
    // On the window's own buffer (widgets over the view repainting) the
    // shared window hides it: nothing is read back for it. Until the shared
    // window shows the view in its place (just shown or moved) the window's
    // buffer shows the picture there, never a black place.
    if (on_window) {
      p.fillRect(rect(), Qt::black);
      return;
    }
  }
  const bool leave_pending = pending_ && native_ && surface_;
  if (leave_pending) pending_ = false;
  const QImage img = renderImage();
  if (leave_pending) pending_ = true;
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
  leaveSurface();
}

// The widgets stacked above the view that paint inside `mine`, lowest first:
// the view's later siblings, then its parent's, and so on up to the window.
QVector<QWidget*> CMyViewerGl::coveringWidgets(const QRect& mine) const {
  QVector<QWidget*> out;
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
      if (above && o->isWidgetType()) collectCovers(static_cast<QWidget*>(o), top, mine, &out);
    }
    if (p == top) break;
  }
  return out;
}

// Decides where the picture goes to the screen: through the window's shared
// surface, over the view's part that its parents do not clip away, with the
// widgets above the view drawn over it there; painted by the widget itself
// only while it has no place on a window.
void CMyViewerGl::place() {
  const QWidget* top = window();
  QWindow* top_handle = top->windowHandle();
  bool native = isVisible() && top_handle && width() > 0 && height() > 0;
  QRect visible;
  const QRect mine = rectIn(this, top);
  if (native) {
    visible = mine;
    for (const QWidget* p = parentWidget(); p && p != top; p = p->parentWidget()) visible &= rectIn(p, top);
    if (top != this) visible &= top->rect();
    native = !visible.isEmpty();
  }
  if (!native) {
    if (native_ || surface_) {
      leaveSurface();
      update();  // the widget paints the picture from now on
    }
    covers_.clear();
    cover_rects_.clear();
    cover_clips_.clear();
    return;
  }
  GlWindowSurface* surface = GlWindowSurface::of(top_handle);
  if (surface_ != surface) {
    leaveSurface();
    surface_ = surface;
    surface->join(this);
  }
  if (full_ != mine || area_ != visible) {
    full_ = mine;
    area_ = visible;
    surface->layoutChanged();
  }
  native_ = true;
  // The widgets over the view now; a change draws the view again.
  const QVector<QWidget*> covers = coveringWidgets(visible);
  QVector<QRect> rects, clips;
  for (QWidget* w : covers) {
    rects.append(rectIn(w, top));
    clips.append(shownPart(w, top));
  }
  bool same = covers.size() == covers_.size() && rects == cover_rects_ && clips == cover_clips_;
  for (int i = 0; same && i < covers.size(); ++i) same = covers_[i].data() == covers[i];
  if (!same) {
    covers_.clear();
    for (QWidget* w : covers) covers_.append(w);
    cover_rects_ = rects;
    cover_clips_ = clips;
    dirty_ = true;
    surface->schedule();
  }
}
