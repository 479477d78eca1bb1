#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

// Layout of the camera grid: 0 until chosen, then one, four, nine or six
// tiles a page. The value is what the settings keep under "page_mode"; the
// view-mode picker's index is the value minus one.
enum ViewMode : int {
  ViewMode_None = 0,
  ViewMode_One = 1,
  ViewMode_Four = 2,
  ViewMode_Nine = 3,
  ViewMode_Six = 4,
};

namespace grid {

// Title bar, room column and paging bar of the main window, and the top bar
// of a tile, as the window's geometry counts them.
constexpr int kTitleBarHeight = 88;
constexpr int kLeftBarWidth = 120;
constexpr int kBottomBarHeight = 30;
constexpr int kTileTopBarHeight = 30;
constexpr int kTileSpacing = 3;

// A stored or picked value outside 0..4 counts as 0.
ViewMode viewModeFromInt(int value);
int countPerPage(ViewMode mode);
// Pages needed for `shown` tiles; 0 without tiles.
int totalPages(int shown, ViewMode mode);
// 0-based page that holds the tile at `index` (0 for -1: no focus).
int pageOf(int index, ViewMode mode);

// The first window size and place on a screen of the given size (screen
// coordinates relative to that screen's top-left corner). Never larger than
// the screen.
QRect defaultWindowGeometry(const QSize& screen);

struct CamGeometry {
  QSize tile;
  QSize video;
  QMargins margins;
  int spacing = kTileSpacing;
  int columns = 1;
};

// Tile and video sizes and the margins around the raster for a window of
// `window` size; with the bars visible the title bar, paging bar and room
// column are taken off first.
CamGeometry camGeometry(const QSize& window, bool barsVisible, ViewMode mode);

// Where each slot of a page goes in the tile container, slot by slot (page
// tiles first, then placeholders). Empty in mode 0. In mode 6 slot 0 covers
// four cells.
QList<QRect> slotRects(const CamGeometry& geometry, ViewMode mode);

// The raster cell (row * 3 + column) of each slot in mode 6.
const QList<int>& sixModeCells();

// Moves the items named in `order` to the front, in the order's order (the
// first mention of an id counts); ids naming no item are ignored; the rest
// keep their order.
template <class T>
void applyOrder(QList<T>& items, const QStringList& order, const std::function<QString(const T&)>& idOf) {
  if (items.isEmpty()) return;
  for (int p = order.size() - 1; p >= 0; --p) {
    for (int i = 0; i < items.size(); ++i) {
      if (idOf(items.at(i)) == order.at(p)) {
        items.move(i, 0);
        break;
      }
    }
  }
}

}  // namespace grid
