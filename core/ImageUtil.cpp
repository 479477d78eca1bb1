/*
 * Computes aspect-ratio sizes and converts pictures to 24-bit RGB.
 */
#include "core/ImageUtil.h"

QSize ImageUtil::getDstSize(const QSize& size, int w, int h) {
  if (w <= 0 || h <= 0) return QSize();
  const double ratio = static_cast<double>(w) / static_cast<double>(h);
  int width;
  int height;
  // For 1920x1000 and 16:9 the height limits: the width becomes 1777, and rounding down to
  // multiples of 16 and 9 gives 1776x999.
  if (size.width() >= size.height() * ratio) {
    width = static_cast<int>(size.height() * ratio);
    height = size.height();
  } else {
    width = size.width();
    height = static_cast<int>(size.width() / ratio);
  }
  width -= width % w;
  height -= height % h;
  return QSize(width, height);
}

QImage ImageUtil::createGassImage(const QString& path) {
  QImage image;
  if (!image.load(path)) return QImage();
  return createGassImage(image);
}

QImage ImageUtil::createGassImage(const QImage& image) {
  if (image.isNull()) return QImage();
  return image.convertToFormat(QImage::Format_RGB888);
}
