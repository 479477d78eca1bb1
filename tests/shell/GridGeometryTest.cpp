// Window size on a screen, the grid's tile geometry and paging, and the
// device order file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "QtTestEnv.h"
#include "core/QivAppFS.h"
#include "shell/DeviceOrderFile.h"
#include "shell/GridGeometry.h"
#include "shell/MainWindowUI.h"

namespace {

// The expected windows are centred across the screen and sit 10 pixels above the vertical centre.
// On 1920 x 1080 the left edge is (1920 - 1418) / 2 = 251 and the top is (1080 - 918) / 2 - 10 =
// 71. The portrait screen follows the same placing: (1920 - 727) / 2 - 10 gives 586.
TEST(GridGeometryTest, DefaultWindowFitsItsScreen) {
  const struct {
    QSize screen;
    QRect window;
  } cases[] = {
      {{1920, 1080}, {251, 71, 1418, 918}},
      {{1440, 900}, {147, 57, 1146, 765}},
      {{1280, 800}, {90, 40, 1100, 700}},
      {{1080, 1920}, {0, 586, 1080, 727}},
      // The landscape rule asks 1333 wide here, the 1100 x 700 floor 1100
      // wide on the smaller screen: both are cut to the screen.
      {{1280, 1024}, {0, 67, 1280, 870}},
      {{1024, 768}, {0, 24, 1024, 700}},
  };
  for (const auto& c : cases) {
    const QRect got = grid::defaultWindowGeometry(c.screen);
    EXPECT_EQ(got, c.window) << c.screen.width() << "x" << c.screen.height();
    // Checked apart from the exact values, so a row added with a wrong expectation still cannot
    // accept a window larger than its screen.
    EXPECT_LE(got.width(), c.screen.width());
    EXPECT_LE(got.height(), c.screen.height());
  }
  // On a second screen the place is within that screen.
  EXPECT_EQ(MainWindowUI::getDefaultWindowGeo(QRect(1920, 0, 1280, 800)), QRect(2010, 40, 1100, 700));
}

TEST(GridGeometryTest, FourTilesInTheDefaultWindow) {
  // A tile is 30 pixels taller than its video. With 6 pixels between tiles the second column
  // starts at 3 + 640 + 6 = 649 and the second row at 4 + 390 + 6 = 400.
  const grid::CamGeometry g = grid::camGeometry(QSize(1418, 918), true, ViewMode_Four);
  EXPECT_EQ(g.video, QSize(640, 360));
  EXPECT_EQ(g.tile, QSize(640, 390));
  EXPECT_EQ(g.margins, QMargins(3, 4, 3, 4));
  // The trailing underscore keeps the name clear of Qt's slots macro.
  const QList<QRect> slots_ = grid::slotRects(g, ViewMode_Four);
  ASSERT_EQ(slots_.size(), 4);
  const QPoint expected[] = {{3, 4}, {649, 4}, {3, 400}, {649, 400}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(slots_[i].topLeft(), expected[i]) << i;
    EXPECT_EQ(slots_[i].size(), QSize(640, 390)) << i;
  }
  // Without bars (full screen) the whole window is the grid.
  const grid::CamGeometry full = grid::camGeometry(QSize(1920, 1081), false, ViewMode_One);
  // The video keeps an exact 16:9 shape by using whole steps of 16 x 9 pixels: 116 steps give 1856
  // x 1044.
  EXPECT_EQ(full.video, QSize(1856, 1044));
  EXPECT_EQ(full.video.width() % 16, 0);
  EXPECT_EQ(full.video.height() % 9, 0);
}

TEST(GridGeometryTest, SixTileModeUsesCellsAroundOneBigTile) {
  const grid::CamGeometry g = grid::camGeometry(QSize(1418, 918), true, ViewMode_Six);
  const QList<QRect> slots_ = grid::slotRects(g, ViewMode_Six);
  ASSERT_EQ(slots_.size(), 6);
  const int stepX = g.tile.width() + 6, stepY = g.tile.height() + 6;
  // Cells of a 3 x 3 grid, counted row by row. The big tile starts in cell 0 and covers 0, 1, 3
  // and 4, so the small ones take what is left. Slot 2, for example, is in cell 5: column 2, row
  // 1.
  const int cells[] = {0, 2, 5, 6, 7, 8};
  for (int s = 0; s < 6; ++s) {
    const QPoint at(g.margins.left() + (cells[s] % 3) * stepX, g.margins.top() + (cells[s] / 3) * stepY);
    EXPECT_EQ(slots_[s].topLeft(), at) << s;
    // The big tile is exactly two tiles wide and does not include the 6 pixel gap it spans. Its
    // neighbour still starts two full steps along, which is why the space between them doubles.
    EXPECT_EQ(slots_[s].size(), s == 0 ? g.tile * 2 : g.tile) << s;
  }
  // 12 pixels between the big tile and its right neighbour, 6 elsewhere.
  EXPECT_EQ(slots_[1].left() - slots_[0].right() - 1, 12);
  // QRect::right() is the last column inside the rectangle, hence the extra 1.
  EXPECT_EQ(slots_[4].left() - slots_[3].right() - 1, 6);
  EXPECT_TRUE(grid::slotRects(g, ViewMode_None).isEmpty());
}

// Pages are the shown count divided by the tiles per page, rounded up: 7 in six-tile mode need 2,
// and nothing shown needs 0. ViewMode_None counts as one tile per page.
TEST(GridGeometryTest, Paging) {
  const struct {
    int shown;
    ViewMode mode;
    int pages;
  } cases[] = {{0, ViewMode_Four, 0}, {1, ViewMode_Four, 1}, {4, ViewMode_Four, 1}, {5, ViewMode_Four, 2},
               {9, ViewMode_Nine, 1}, {10, ViewMode_Nine, 2}, {7, ViewMode_Six, 2},  {3, ViewMode_One, 3},
               {3, ViewMode_None, 3}};
  for (const auto& c : cases) EXPECT_EQ(grid::totalPages(c.shown, c.mode), c.pages) << c.shown << " " << c.mode;
  // pageOf() takes an index from 0, so index 4 in four-tile mode is the first on page 1. A
  // negative index falls back to page 0.
  EXPECT_EQ(grid::pageOf(-1, ViewMode_Nine), 0);
  EXPECT_EQ(grid::pageOf(4, ViewMode_Four), 1);
  EXPECT_EQ(grid::pageOf(18, ViewMode_Nine), 2);
  EXPECT_EQ(grid::viewModeFromInt(5), ViewMode_None);
  EXPECT_EQ(grid::viewModeFromInt(-1), ViewMode_None);
  EXPECT_EQ(grid::viewModeFromInt(4), ViewMode_Six);
}

// Named items move to the front in the order given, and the rest keep their relative order.
// Unknown or blank names match nothing and a repeated name counts once, so Q, unknown, Q only
// lifts Q.
TEST(GridGeometryTest, OrderMovesNamedIdsToTheFront) {
  const struct {
    QStringList order;
    QStringList result;
  } cases[] = {
      {{"Q", "P"}, {"Q", "P", "R"}},
      {{"Q", "unknown", "Q"}, {"Q", "P", "R"}},
      {{"R", "Q", "P"}, {"R", "Q", "P"}},
      {{}, {"P", "Q", "R"}},
      {{"", "R", ""}, {"R", "P", "Q"}},
      {{"p"}, {"P", "Q", "R"}},  // case-sensitive
  };
  for (const auto& c : cases) {
    QStringList items{"P", "Q", "R"};
    grid::applyOrder<QString>(items, c.order, [](const QString& s) { return s; });
    EXPECT_EQ(items, c.result) << c.order.join(",").toStdString();
  }
}

class OrderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(QivAppFS::getUserDataDir());
    QFile::remove(DeviceOrderFile::path());
  }
  // Opening for writing truncates the file, so a second call replaces the content. The local QFile
  // closes on return, which flushes the bytes before the code under test reads them.
  void write(const QByteArray& bytes) {
    QFile f(DeviceOrderFile::path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QByteArray content() {
    QFile f(DeviceOrderFile::path());
    // The marker separates an absent file from an empty one, which the empty-file test relies on.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
};

TEST_F(OrderFileTest, MissingFileIsWrittenInTheUserDataFolderAndTheReportedOrderStays) {
  EXPECT_TRUE(DeviceOrderFile::path().startsWith(QivAppFS::getUserDataDir()));
  // Moves to another working directory and clears any old copy there, so a file written to a
  // relative path would be noticed below.
  QDir::setCurrent(QDir::tempPath());
  QFile::remove(QDir::current().filePath("DevicesSort.txt"));
  qivtest::MessageCapture log;
  // An empty result means there is no stored order to apply; the list passed in is still written
  // out as the first order.
  EXPECT_TRUE(DeviceOrderFile::orderFor({"P", "Q", "R"}).isEmpty());
  EXPECT_TRUE(log.joined().contains("not exists sort"));
  EXPECT_EQ(content(), QByteArray("P,Q,R"));
  EXPECT_FALSE(QFile::exists(QDir::current().filePath("DevicesSort.txt")));
  // Written once: a later list reads it and does not rewrite it.
  EXPECT_EQ(DeviceOrderFile::orderFor({"R", "S"}), QStringList({"P", "Q", "R"}));
  EXPECT_EQ(content(), QByteArray("P,Q,R"));
}

TEST_F(OrderFileTest, ExistingFileIsReadUpToItsFirstNul) {
  // The explicit length of 7 keeps the NUL and the bytes after it; without it QByteArray would
  // stop at the NUL itself.
  write(QByteArray("Q,P\0R,S", 7));
  EXPECT_EQ(DeviceOrderFile::orderFor({"P", "Q", "R"}), QStringList({"Q", "P"}));
  write("Q,,P,");
  // Blank entries are returned as they stand, including the one after the last comma. applyOrder()
  // is what ignores them.
  EXPECT_EQ(DeviceOrderFile::orderFor({"P"}), QStringList({"Q", "", "P", ""}));
}

TEST_F(OrderFileTest, EmptyFileWarnsAndKeepsTheReportedOrder) {
  write("");
  qivtest::MessageCapture log;
  EXPECT_TRUE(DeviceOrderFile::orderFor({"P", "Q"}).isEmpty());
  EXPECT_TRUE(log.joined().contains("exists sort but is empty"));
  // An empty file is left empty, unlike a missing one, which is filled with the reported order.
  EXPECT_EQ(content(), QByteArray());
}

}  // namespace
