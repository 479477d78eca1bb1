#pragma once

#include <QPixmap>

class QPixmapUtility {
 public:
  // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, 4 both top,
  // 5 both bottom, 6 both left, 7 both right, 8 and above all four.
  enum WhichCorners { TopLeft = 0, TopRight, BottomLeft, BottomRight, Top, Bottom, Left, Right, All };
  // The picture with the chosen corners rounded (transparent outside); a
  // null picture comes back unchanged.
  static QPixmap makeRounded(const QPixmap& source, int radius, WhichCorners corners);
};
