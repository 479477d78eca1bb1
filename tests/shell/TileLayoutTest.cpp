// A camera tile laid out at the size the grid gives it in every view mode of
// a default-sized main window: what its playback bar and labels show fits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QHoverEvent>
#include <QLabel>
#include <QPropertyAnimation>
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
  Tile t(tileSize());
  t.root->show();
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  t.ui->onResize();
  t.hover();
  ASSERT_TRUE(qivtest::waitUntil(
      [&] { return t.ui->bottomBarAnimation()->state() == QAbstractAnimation::Stopped; }, 5000));
  TimeLineToolsWidget* bar = t.ui->timeLineTools();
  bar->updateFileHeaders(fiveDays());
  QApplication::processEvents();
  TimeDateLineWidget* strip = bar->dateStrip();
  ASSERT_TRUE(qivtest::waitUntil([&] { return strip->isVisible(); }, 2000));

  const QList<QivDateButton*> chips = strip->findChildren<QivDateButton*>();
  ASSERT_EQ(chips.size(), 6);
  int content = 0;
  for (QivDateButton* c : chips) content += c->width();
  const int room = bar->width() - 4 * 32;
  ASSERT_GT(room, 0);
  EXPECT_EQ(strip->width(), std::min(content, room))
      << "tile " << t.root->width() << " bar " << bar->width() << " content " << content;
  int whole = 0;
  for (QivDateButton* c : chips) {
    const QRect r = c->geometry();
    if (r.left() < 0 || r.right() >= strip->width()) continue;  // scrolled partly out
    ++whole;
    EXPECT_GE(c->contentsRect().width(), c->fontMetrics().horizontalAdvance(c->text().trimmed())) << c->text().toStdString();
    EXPECT_GE(c->height(), c->fontMetrics().height()) << c->text().toStdString();
  }
  EXPECT_GE(whole, std::min<int>(chips.size(), room / chips.first()->width()));
  // The strip and its arrows lie inside the bar.
  const QRect inBar(strip->mapTo(bar, QPoint(0, 0)), strip->size());
  EXPECT_TRUE(bar->rect().contains(inBar));
}

INSTANTIATE_TEST_SUITE_P(ViewModes, TileLayoutTest,
                         ::testing::Values(ViewMode_One, ViewMode_Four, ViewMode_Six, ViewMode_Nine));

}  // namespace
