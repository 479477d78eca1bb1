#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Picture sizing and conversion.
class ImageUtil {
 public:
  ImageUtil() {}
  ~ImageUtil() {}

  // The largest size of aspect ratio w:h inside `size`, its width lowered to
  // a multiple of `w` and its height to a multiple of `h`. An empty size when
  // `w` or `h` is not positive.
  static QSize getDstSize(const QSize& size, int w, int h);
  // The image converted to 24-bit RGB; null when the file is not a picture.
  static QImage createGassImage(const QString& path);
  static QImage createGassImage(const QImage& image);
};
