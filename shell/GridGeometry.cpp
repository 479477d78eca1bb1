/*
 * Pure arithmetic for the camera grid: paging, the first window size and the place of each tile.
 * camGeometry() fits 16:9 videos into an n by n raster, and slotRects() turns its result into
 * rectangles, so both must be given the same mode.
 */
#include "shell/GridGeometry.h"

#include <algorithm>

#include "core/ImageUtil.h"

namespace grid {

ViewMode viewModeFromInt(int value) {
  return value >= ViewMode_None && value <= ViewMode_Six ? static_cast<ViewMode>(value) : ViewMode_None;
}

int countPerPage(ViewMode mode) {
  switch (mode) {
    case ViewMode_Four:
      return 4;
    case ViewMode_Nine:
      return 9;
    case ViewMode_Six:
      return 6;
    // Never zero, as totalPages() and pageOf() divide by it.
    default:
      return 1;
  }
}

int totalPages(int shown, ViewMode mode) {
  if (shown <= 0) return 0;
  const int per = countPerPage(mode);
  // Rounds up: with nine a page, 9 tiles give 17 / 9 = 1 page and 10 give 18 / 9 = 2.
  return (shown - 1 + per) / per;
}

int pageOf(int index, ViewMode mode) { return index < 0 ? 0 : index / countPerPage(mode); }

QRect defaultWindowGeometry(const QSize& screen) {
  const int sw = screen.width();
  const int sh = screen.height();
  const int h0 = kTitleBarHeight + kBottomBarHeight + 5;
  int w = 0;
  int h = 0;
  if (sw > sh) {
    h = sh * 85 / 100;
    // On a 1920x1080 screen h is 918 and h0 is 123, so w = 795 * 1920 / 1080 + 5 = 1418.
    w = (h - h0) * 1920 / 1080 + 5;
    if (h < 700 || w < 1100) {
      w = 1100;
      h = 700;
    }
  } else {
    w = sw;
    // The same ratio solved for the height, where 5400 is 5 * 1080: a 1080x1920 screen gives 604 +
    // 123 = 727.
    h = std::min((sw * 1080 - 5400) / 1920 + h0, sh);
  }
  // A small screen gets the whole screen rather than a window that cannot fit
  // (the window is never made smaller than this size).
  w = std::min(w, sw);
  h = std::min(h, sh);
  const int x = (sw - w) / 2;
  const int y = std::max((sh - h) / 2, 10) - 10;
  return QRect(x, y, w, h);
}

CamGeometry camGeometry(const QSize& window, bool barsVisible, ViewMode mode) {
  CamGeometry g;
  // Modes one, four and nine have the values 1, 2 and 3, which are also their columns per side;
  // six uses the raster of nine.
  const int n = mode == ViewMode_Six ? 3 : (mode == ViewMode_None ? 1 : static_cast<int>(mode));
  g.columns = n;
  int w = window.width();
  int h = window.height();
  if (barsVisible) {
    h -= kBottomBarHeight + kTitleBarHeight;
    w -= kLeftBarWidth;
  }
  const QSize box(w / n - 2 * kTileSpacing, h / n - kTileTopBarHeight - 2 * kTileSpacing);
  g.video = ImageUtil::getDstSize(box, 16, 9);
  g.tile = QSize(g.video.width(), g.video.height() + kTileTopBarHeight);
  const int dx = w - n * (g.video.width() + 2 * kTileSpacing);
  const int dy = h - n * (g.video.height() + kTileTopBarHeight + 2 * kTileSpacing);
  // An odd remainder goes right and below: dx = 7 gives 3 left and 4 right.
  g.margins = QMargins(dx / 2, dy / 2, dx - dx / 2, dy - dy / 2);
  return g;
}

const QList<int>& sixModeCells() {
  // Cells 1, 3 and 4 are left out because the double-sized tile at cell 0 covers them.
  static const QList<int> cells{0, 2, 5, 6, 7, 8};
  return cells;
}

QList<QRect> slotRects(const CamGeometry& g, ViewMode mode) {
  QList<QRect> out;
  if (mode == ViewMode_None) return out;
  const int n = g.columns;
  const int stepX = g.tile.width() + 2 * g.spacing;
  const int stepY = g.tile.height() + 2 * g.spacing;
  auto cellTopLeft = [&](int cell) {
    return QPoint(g.margins.left() + (cell % n) * stepX, g.margins.top() + (cell / n) * stepY);
  };
  if (mode == ViewMode_Six) {
    for (int cell : sixModeCells()) {
      const QSize size = cell == 0 ? g.tile * 2 : g.tile;
      out << QRect(cellTopLeft(cell), size);
    }
    return out;
  }
  for (int k = 0; k < n * n; ++k) out << QRect(cellTopLeft(k), g.tile);
  return out;
}

}  // namespace grid
