/*
 * Rounds chosen corners of a picture by drawing it through a clip path onto a transparent pixmap
 * of the same size.
 */
#include "QIVWidgets/QPixmapUtility.h"

#include <QPainter>
#include <QPainterPath>

QPixmap QPixmapUtility::makeRounded(const QPixmap& source, int radius, WhichCorners corners) {
  if (source.isNull()) return source;
  const int c = static_cast<int>(corners);
  // Each flag lists the choices that round its corner: 4 sets tl and tr only, so both lower
  // corners get squares.
  const bool tl = c == 0 || c == 4 || c == 6 || c >= 8;
  const bool tr = c == 1 || c == 4 || c == 7 || c >= 8;
  const bool bl = c == 2 || c == 5 || c == 6 || c >= 8;
  const bool br = c == 3 || c == 5 || c == 7 || c >= 8;

  QPixmap out(source.size());
  out.fill(Qt::transparent);
  const QRectF r(QPointF(0, 0), QSizeF(source.size()));
  QPainterPath path;
  // The squares overlap the rounded rectangle; the default odd-even rule would cut holes where
  // they do.
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(r, radius, radius);
  // Corners that stay square get a radius x radius square over them.
  if (!tl) path.addRect(r.left(), r.top(), radius, radius);
  if (!tr) path.addRect(r.right() - radius, r.top(), radius, radius);
  if (!bl) path.addRect(r.left(), r.bottom() - radius, radius, radius);
  if (!br) path.addRect(r.right() - radius, r.bottom() - radius, radius, radius);

  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipPath(path);
  painter.drawPixmap(0, 0, source);
  return out;
}
