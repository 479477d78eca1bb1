#pragma once

#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

// Draws the latest decoded I420 picture of one stream handle over the whole
// widget. showImage() only records the handle and schedules a paint; the paint
// takes the picture under the SDK's picture lock and uploads it straight into
// three luminance textures, converted to RGB by the fragment shader. The
// textures keep the last picture, which every other paint draws again.
class CMyViewerGl : public QOpenGLWidget, protected QOpenGLFunctions_2_0 {
  Q_OBJECT

 public:
  CMyViewerGl(int, QWidget* parent);
  ~CMyViewerGl() override;

  void showImage(long handle);
  bool isGetBuffer() const { return got_buffer_; }

  GLuint CreateTexture();
  void Bind_Texture(unsigned int unit, unsigned int texture, int width, int height, unsigned char* pixels);

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  QOpenGLShaderProgram program_;
  GLuint tex_y_;
  GLuint tex_u_;
  GLuint tex_v_;
  long handle_ = 0;
  bool pending_ = false;
  bool got_buffer_ = false;   // the last paint drew a picture
  bool has_picture_ = false;  // the textures hold a picture
};
