#pragma once

#include <QOpenGLFunctions_2_0>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

// The I420 view for a caller that hands over the picture bytes itself (full
// range, no clamp). The caller keeps the block valid until it is painted.
class QivGlViewer : public QOpenGLWidget, protected QOpenGLFunctions_2_0 {
  Q_OBJECT

 public:
  QivGlViewer(int, QWidget* parent);
  ~QivGlViewer() override;

  void showImage(unsigned char* picture, int width, int height);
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
  unsigned char* picture_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool pending_ = false;
  bool got_buffer_ = false;
};
