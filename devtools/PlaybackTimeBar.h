#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>

// Geometry of the playback page's 24-hour bar, as plain functions.
namespace timebar {

// Hours shown at a zoom level 0..5 (24, 12, 6, 3, 2, 1).
int hoursForZoom(int zoom);

struct Geometry {
  int L = 0;  // left edge in the dialog
  int T = 0;  // top edge in the dialog
  int R = 0;  // right edge in the dialog
  int r = 0;  // row height (ticks row, then one row per window)
  int U = 0;  // width of one hour slot at zoom 0
};

// bar: the bar widget's geometry in its parent; origin: the parent's
// position in the dialog.
Geometry geometry(const QRect& bar, const QPoint& origin);

// x in the dialog of a moment (seconds), for a view starting at viewStart
// showing `hours` hours.
int xOf(const Geometry& g, int64_t moment, int64_t viewStart, int hours);

// The moment under x (relative to the bar's parent), or -1 when the bar is
// too narrow to map (U = 0).
int64_t momentAt(int x, int barLeft, int64_t dayStart, int startHour, int hours, int U);

struct ZoomState {
  int zoom = 0;
  int startHour = 0;
};
// One wheel step; toward the user zooms in. Unchanged at a limit or when
// U = 0.
ZoomState wheel(ZoomState s, int cursorX, bool toward, int U);

}  // namespace timebar
