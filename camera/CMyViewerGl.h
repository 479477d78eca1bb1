#pragma once

#include <QImage>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class GlPictureSurface;

// Draws the latest decoded I420 picture of one stream handle over the whole
// widget. showImage() only records the handle and schedules a paint; the paint
// takes the picture under the SDK's picture lock and uploads it straight into
// three luminance textures, converted to RGB by the fragment shader. The
// textures keep the last picture, which every other paint draws again.
//
// The picture goes to the screen through a native OpenGL window of its own,
// laid over the widget's visible part: a new picture repaints that window
// alone, not the top-level window around it. Native windows sit above every
// widget, so while a widget stacked above the view is shown over it (a bar, a
// message, a menu), the native window steps aside and the widget paints the
// picture itself, read back from the same drawing, under those widgets.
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

  // Whether the picture currently reaches the screen through the native
  // window (false while widgets above the view cover part of it).
  bool drawsOnOwnSurface() const;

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
  friend class GlPictureSurface;
  friend class GlViewPlacer;

  bool makeCurrent();
  void updateTexture(unsigned int unit, unsigned int texture, int width, int height, unsigned char* pixels);
  QImage renderImage();
  void renderToSurface();
  void place();
  bool coveredByWidgets(const QRect& mine) const;

  QOpenGLShaderProgram program_;
  GLuint tex_y_ = 0;
  GLuint tex_u_ = 0;
  GLuint tex_v_ = 0;
  long handle_ = 0;
  bool pending_ = false;
  bool got_buffer_ = false;   // the last paint drew a picture
  bool has_picture_ = false;  // the textures hold a picture

  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOffscreenSurface> offscreen_;  // for read backs before the window exists
  bool gl_ready_ = false;  // initializeGL ran in context_
  QSize tex_size_;         // the picture size the textures were specified with
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  QPointer<GlPictureSurface> surface_;
  QRect clip_;            // the part of the widget the native window covers
  bool native_ = false;   // the native window shows the picture
  QSize gl_size_;         // the size resizeGL was last told
};
