/*
 * Takes pictures of widgets, saves them on request and answers questions about their pixels. The
 * region checks first cut the asked area down to the picture through clipped(), then scan it and
 * compare colours with near(), and a failed check describes the region or pixel it looked at.
 * Button pictures take a separate path: a widget is drawn over black and two such images are
 * compared by grey value.
 */
#include "Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace qivtest {

bool saveScreenshot(const QImage& img, const QString& name) {
  const QString dir = qEnvironmentVariable("QIV_SCREENSHOT_DIR");
  if (dir.isEmpty() || img.isNull()) return false;
  if (!QDir().mkpath(dir)) return false;
  return img.save(dir + "/" + name + ".png", "PNG");
}

bool saveScreenshot(QWidget* widget, const QString& name) {
  if (!widget) return false;
  return saveScreenshot(widget->grab().toImage(), name);
}

QImage shoot(QWidget* widget, const QString& name) {
  if (!widget) return QImage();
  const QImage img = widget->grab().toImage();
  // The result is dropped on purpose: the caller gets the picture whether or not it was saved.
  saveScreenshot(img, name);
  return img;
}

namespace {

// An area wholly outside the picture comes back empty, so the scanning loops make no round and
// pixel() is not called out of range.
QRect clipped(const QImage& img, const QRect& area) {
  return area.isNull() ? img.rect() : area.intersected(img.rect());
}

// Alpha is ignored and the limit is inclusive: with tolerance 40, a red of 100 matches 140 but not
// 141.
bool near(QRgb p, const QColor& c, int tolerance) {
  return std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
         std::abs(qBlue(p) - c.blue()) <= tolerance;
}

QString text(const QRect& r) { return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }

}  // namespace

QRect areaOf(const QWidget* root, const QWidget* child, const QImage& img) {
  if (!root || !child) return QRect();
  const qreal ratio = img.devicePixelRatio();
  // mapTo() needs root to be an ancestor of child, so root itself is handled apart. At a ratio of
  // 1.5, a child at (10, 4) lands at (15, 6) in the picture.
  const QPoint at = child == root ? QPoint(0, 0) : child->mapTo(root, QPoint(0, 0));
  return QRect(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)),
               QSize(qRound(child->width() * ratio), qRound(child->height() * ratio)));
}

::testing::AssertionResult notUniform(const QImage& img, const QRect& area) {
  const QRect r = clipped(img, area);
  if (img.isNull() || r.isEmpty()) return ::testing::AssertionFailure() << "no picture in " << text(r).toStdString();
  std::set<QRgb> colours;
  // Both loops stop at the second colour found. Alpha is forced to opaque, so pixels that differ
  // only in transparency count as one colour.
  for (int y = r.top(); y <= r.bottom() && colours.size() < 2; ++y)
    for (int x = r.left(); x <= r.right() && colours.size() < 2; ++x) colours.insert(img.pixel(x, y) | 0xff000000u);
  if (colours.size() > 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "region " << text(r).toStdString() << " is one flat colour "
                                       << QColor(*colours.begin()).name().toStdString();
}

::testing::AssertionResult colourNear(const QImage& img, const QPoint& at, const QColor& colour, int tolerance) {
  // Also catches a null image, whose rectangle contains no point.
  if (!img.rect().contains(at))
    return ::testing::AssertionFailure() << "(" << at.x() << "," << at.y() << ") is outside the picture";
  const QRgb p = img.pixel(at);
  if (near(p, colour, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << at.x() << "," << at.y() << ") is " << QColor(p).name().toStdString()
                                       << ", expected near " << colour.name().toStdString();
}

::testing::AssertionResult hasColour(const QImage& img, const QRect& area, const QColor& colour, int tolerance) {
  const QRect r = clipped(img, area);
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (near(img.pixel(x, y), colour, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no pixel near " << colour.name().toStdString() << " in "
                                       << text(r).toStdString();
}

::testing::AssertionResult differIn(const QImage& a, const QImage& b, const QRect& area, int minPixels,
                                    int tolerance) {
  if (a.isNull() || b.isNull()) return ::testing::AssertionFailure() << "a picture is missing";
  // With pictures of different sizes only the part common to both is compared; the surplus does
  // not count as a difference.
  const QRect r = clipped(a, area).intersected(b.rect());
  int differing = 0;
  // The counter goes up only for pixels that differ, and the scan ends at the one that reaches
  // minPixels, so a failure reports the full count.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (!near(a.pixel(x, y), QColor(b.pixel(x, y)), tolerance) && ++differing >= minPixels)
        return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "only " << differing << " pixels differ in " << text(r).toStdString();
}

int pixelsNear(const QImage& img, const QRect& area, const QColor& colour, int tolerance) {
  const QRect r = clipped(img, area);
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += near(img.pixel(x, y), colour, tolerance);
  return n;
}

QImage drawnOnBlack(QWidget* w) {
  if (!w) return QImage();
  QImage img(w->size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  // DrawChildren without DrawWindowBackground leaves the black fill showing wherever the widget
  // paints nothing or is transparent.
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

QImage buttonPicture(const QString& file, const QSize& size) {
  QPushButton b;
  b.setObjectName("picture_probe_");
  // The right slice of 64 cuts the last 64 columns off the image, and the rest is stretched over
  // the button: of a strip 128 wide, columns 0 to 63 remain.
  b.setStyleSheet(QString("#picture_probe_ { border: none; border-image: url(%1) 0 64 0 0; }").arg(file));
  b.resize(size);
  // The button is never shown, so the style sheet is applied here, before drawing.
  b.ensurePolished();
  return drawnOnBlack(&b);
}

int pixelsApart(const QImage& a, const QImage& b) {
  // A count no real picture reaches, so a check for few differing pixels fails on mismatched sizes
  // or null images.
  if (a.size() != b.size() || a.isNull()) return 1 << 30;
  int d = 0;
  // Strictly more than 24 grey levels: 100 against 124 is alike, 100 against 125 counts. Different
  // hues of similar grey count as alike.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) d += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 24;
  return d;
}

}  // namespace qivtest
