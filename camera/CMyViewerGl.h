#pragma once

#include <QImage>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>

class QOpenGLFramebufferObject;
class GlWindowSurface;
class QWindow;

// Draws the latest decoded I420 picture of one stream handle over the whole
// widget. showImage() only records the handle and schedules a paint; the paint
// takes the picture under the SDK's picture lock and uploads it straight into
// three luminance textures, converted to RGB by the fragment shader. The
// textures keep the last picture, which every other paint draws again.
//
// The pictures go to the screen through one native OpenGL window per
// top-level window, shared by all its views (a grid's tiles): it lies over
// the views' visible parts (shaped to them, so whatever lies between the
// views shows), and one pass, at most once per display refresh, draws every
// view given a new picture since the last pass and shows them (only their
// rectangles where the window system takes parts, else the whole window),
// without repainting the top-level window around them. All views share one OpenGL context. Native windows sit
// above every widget, so the widgets stacked above a view and shown over it
// (a bar, a message, a label) are drawn by the same pass over the picture:
// each is painted into an image of its own when it repaints, kept as a
// texture and blended over the views it covers. A covered view stays on the
// shared window and costs one more small quad per picture, never a read back.
class CMyViewerGl : public QWidget, protected QOpenGLFunctions_2_0 {
  Q_OBJECT

 public:
  CMyViewerGl(int, QWidget* parent);
  ~CMyViewerGl() override;

  void showImage(long handle);
  bool isGetBuffer() const { return got_buffer_; }

  // Draws the view anew (a picture asked for by showImage first) at the
  // widget's size in device pixels and returns what it drew.
  QImage grabFramebuffer();

  // Whether the picture currently reaches the screen through the window's
  // shared picture surface (false while widgets above the view cover part of
  // it).
  bool drawsOnOwnSurface() const;

  // Called on the GUI thread right after a pass of the shared window of a
  // top-level window showed its views (its presents and shape handed to the
  // window system, nothing else done since), with that shared window: for
  // tests that look at the screen at that moment. An empty one removes it.
  static void setPassShownHook(std::function<void(QWindow*)> hook);

  GLuint CreateTexture();
  void Bind_Texture(unsigned int unit, unsigned int texture, int width, int height, unsigned char* pixels);

 protected:
  // The OpenGL hooks, called with the view's context current: once for the
  // context, on every resize, and for every frame drawn (on the screen or
  // for a read back).
  virtual void initializeGL();
  virtual void resizeGL(int w, int h);
  virtual void paintGL();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class GlWindowSurface;
  friend class GlViewPlacer;

  bool makeCurrent();
  bool ensureGl();
  void updateTexture(unsigned int unit, unsigned int texture, int width, int height, unsigned char* pixels);
  QImage renderImage();
  void place();
  void leaveSurface();
  QVector<QWidget*> coveringWidgets(const QRect& mine) const;

  QOpenGLShaderProgram program_;
  GLuint tex_y_ = 0;
  GLuint tex_u_ = 0;
  GLuint tex_v_ = 0;
  long handle_ = 0;
  bool pending_ = false;
  bool got_buffer_ = false;   // the last paint drew a picture
  bool has_picture_ = false;  // the textures hold a picture

  bool gl_ready_ = false;  // initializeGL ran in the shared context
  QSize tex_size_;         // the picture size the textures were specified with
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  QPointer<GlWindowSurface> surface_;  // the shared window the view is drawn on
  QRect full_;            // the widget, in its top-level window's coordinates
  QRect area_;            // its part the shared window covers, same coordinates
  bool native_ = false;   // the shared window shows the picture
  bool dirty_ = false;    // the textures changed since the shared window drew them
  QRect drawn_area_;      // area_ as the shared window's last pass drew it
  bool on_screen_ = false;  // the shared window shows the view drawn in its place
  bool held_ = false;       // painted no picture, its window not yet at its size
  QSize gl_size_;         // the size resizeGL was last told
  // The widgets shown over the view, lowest first, with their rectangles and
  // the parts of them their parents let show (top-level coordinates).
  QVector<QPointer<QWidget>> covers_;
  QVector<QRect> cover_rects_;
  QVector<QRect> cover_clips_;
};
