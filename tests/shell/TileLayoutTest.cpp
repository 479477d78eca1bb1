// A camera tile laid out at the size the grid gives it in every view mode of
// a default-sized main window: what its playback bar and labels show fits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QHoverEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QLayout>
#include <QPushButton>

#include "QIVWidgets/QivDateButton.h"
#include "QtTestEnv.h"
#include "ShellTestUtil.h"
#include "shell/GridGeometry.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

struct Tile {
  explicit Tile(const QSize& size) {
    root = std::make_unique<QWidget>();
    root->resize(size);
    VadIdoeraWidgetUI::Option o;
    o.profile.productKey = "pk-test";
    o.profile.videoSolutions = DeviceProfile::defaultVideoSolutions();
    o.did = "cam-layout";
    o.quality = 1;
    o.owned = 1;
    ui = new VadIdoeraWidgetUI(root.get(), o);
    ui->setName("Door");
  }
  void hover() {
    QHoverEvent e(QEvent::HoverEnter, QPointF(20, 20), QPointF(-1, -1));
    QApplication::sendEvent(root.get(), &e);
  }
  std::unique_ptr<QWidget> root;
  VadIdoeraWidgetUI* ui = nullptr;
};

// Five days of recordings, an hour each at noon.
QVector<RecordFileHeader> fiveDays() {
  QVector<RecordFileHeader> v;
  const QDateTime first(QDate(2026, 2, 10), QTime(12, 0));
  for (int d = 0; d < 5; ++d) {
    RecordFileHeader r;
    r.start = static_cast<qint32>(first.addDays(d).toSecsSinceEpoch());
    r.length = 3600;
    v << r;
  }
  return v;
}

class TileLayoutTest : public ::testing::TestWithParam<ViewMode> {
 protected:
  void SetUp() override { shelltest::useLanguage(1); }
  QSize tileSize() const {
    const QSize window = grid::defaultWindowGeometry(QSize(1920, 1080)).size();
    return grid::camGeometry(window, true, GetParam()).tile;
  }
};

// The date strip takes the width its bar leaves it (the bar's width less the
// four 32-pixel buttons of its row), or its content's when that is less; every
// chip it shows whole shows its whole text.
TEST_P(TileLayoutTest, DateStripUsesTheWidthTheBarLeavesIt) {
  // The tile is built at another mode's size, gets its records before the
  // bar first shows, then takes this mode's size, as after a mode switch.
  Tile t(GetParam() == ViewMode_One ? QSize(400, 255) : QSize(1200, 700));
  t.root->show();
  TimeLineToolsWidget* bar = t.ui->timeLineTools();
  bar->updateFileHeaders(fiveDays());
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  t.root->resize(tileSize());
  QApplication::processEvents();
  t.ui->onResize();
  t.hover();
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return t.ui->bottomBarAnimation()->state() == QAbstractAnimation::Stopped; }, 5000));
  QApplication::processEvents();
  TimeDateLineWidget* strip = bar->dateStrip();
  ASSERT_TRUE(qivtest::waitUntil([&] { return strip->isVisible(); }, 2000));

  const QList<QivDateButton*> chips = strip->findChildren<QivDateButton*>();
  ASSERT_EQ(chips.size(), 6);
  int content = 0;
  for (QivDateButton* c : chips) content += c->width();
  const int room = bar->width() - 4 * 32;
  ASSERT_GT(room, 0);
  const std::string where = QString("tile %1, bar %2, strip %3, content %4, room %5")
                                .arg(t.root->width()).arg(bar->width()).arg(strip->width()).arg(content).arg(room)
                                .toStdString();
  EXPECT_EQ(strip->width(), std::min(content, room)) << where;
  // Every chip shows its whole text; the checked one (Live) is in view, at
  // most the last pixel column of its margin outside.
  for (QivDateButton* c : chips) {
    EXPECT_GE(c->contentsRect().width(), c->fontMetrics().horizontalAdvance(c->text().trimmed())) << c->text().toStdString();
    EXPECT_GE(c->height(), c->fontMetrics().height()) << c->text().toStdString();
  }
  const QRect live = chips.last()->geometry();
  EXPECT_TRUE(chips.last()->isChecked());
  EXPECT_GE(live.left(), 0) << where;
  EXPECT_LE(live.right(), strip->width()) << where;
  // The strip lies between its arrows inside the bar.
  const QRect inBar(strip->mapTo(bar, QPoint(0, 0)), strip->size());
  EXPECT_TRUE(bar->rect().contains(inBar)) << where;
  EXPECT_EQ(inBar.left(), 32) << where;
}

// "Buffering..." shows whole above the bottom bar while the bar is in.
TEST_P(TileLayoutTest, BufferingNoticeStaysAboveTheBottomBar) {
  Tile t(tileSize());
  t.root->show();
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  t.ui->onResize();
  t.hover();
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return t.ui->bottomBarAnimation()->state() == QAbstractAnimation::Stopped; }, 5000));
  t.ui->showVideoFrameBuffering(true);
  auto* notice = t.root->findChild<QLabel*>("p_label_info_");
  ASSERT_TRUE(notice);
  ASSERT_TRUE(qivtest::waitUntil([&] { return notice->isVisible(); }, 2000));
  QApplication::processEvents();
  QWidget* page = t.ui->bottomBar()->parentWidget();
  const QRect text(notice->mapTo(page, QPoint(0, 0)), notice->size());
  const QRect bar = t.ui->bottomBar()->geometry();
  ASSERT_FALSE(bar.isEmpty());
  EXPECT_LE(text.bottom(), bar.top() - 1) << "notice " << text.top() << ".." << text.bottom() << ", bar from "
                                          << bar.top() << " in a " << t.root->width() << "-wide tile";
  EXPECT_GE(text.top(), 0);
  EXPECT_GE(notice->contentsRect().width(), notice->fontMetrics().horizontalAdvance(notice->text()));
}

INSTANTIATE_TEST_SUITE_P(ViewModes, TileLayoutTest,
                         ::testing::Values(ViewMode_One, ViewMode_Four, ViewMode_Six, ViewMode_Nine));

}  // namespace
