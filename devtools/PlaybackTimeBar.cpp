/*
 * Converts between moments and pixels on the bar and steps its zoom, in integer arithmetic with no
 * stored state. The measurements from geometry feed xOf, momentAt reverses that mapping, and wheel
 * picks the next level and first hour.
 */
#include "devtools/PlaybackTimeBar.h"

namespace timebar {

int hoursForZoom(int zoom) {
  static const int hours[] = {24, 12, 6, 3, 2, 1};
  return (zoom >= 0 && zoom <= 5) ? hours[zoom] : 24;
}

Geometry geometry(const QRect& bar, const QPoint& origin) {
  Geometry g;
  g.L = bar.left() + origin.x();
  g.T = bar.top() + origin.y();
  g.R = bar.right() + origin.x() + 1;
  g.r = (bar.bottom() + 1 - bar.top() - 5) / 5;
  g.U = (bar.right() - bar.left() - 4) / 24;
  return g;
}

int xOf(const Geometry& g, int64_t moment, int64_t viewStart, int hours) {
  return int(g.L + (moment - viewStart) * 24 * g.U / (int64_t(hours) * 3600));
}

int64_t momentAt(int x, int barLeft, int64_t dayStart, int startHour, int hours, int U) {
  if (U <= 0) return -1;
  return dayStart + int64_t(startHour) * 3600 + int64_t(x - barLeft) * (int64_t(hours) * 3600) / (24 * U);
}

ZoomState wheel(ZoomState s, int cursorX, bool toward, int U) {
  if (U <= 0) return s;
  const int next = toward ? s.zoom + 1 : s.zoom - 1;
  if (next < 0 || next > 5) return s;
  const int hOld = hoursForZoom(s.zoom), hNew = hoursForZoom(next);
  const int hourWidth = (24 * U) / hOld;
  const int centre = (hourWidth > 0 ? cursorX / hourWidth : 0) + s.startHour;
  // Centres the new view on the hour under the cursor, then keeps it within the day. With U = 30,
  // zoom 0 and cursorX = 600, the centre is hour 20 and 12 hours would start at 14, so the start
  // is pulled back to 12.
  int start = centre - hNew / 2;
  if (start < 0) start = 0;
  if (start + hNew > 24) start = 24 - hNew;
  return ZoomState{next, start};
}

}  // namespace timebar
