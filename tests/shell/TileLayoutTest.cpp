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
#include <QMenu>
#include <QTimer>
#include <QImage>
#include <cmath>

#include "QIVWidgets/QivDateButton.h"
#include "core/FileUtility.h"
#include "QtTestEnv.h"
#include "ShellTestUtil.h"
#include "shell/GridGeometry.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoSurface.h"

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

// Relative luminance and contrast ratio of two colours, as the accessibility
// guidelines define them.
double luminance(QRgb c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text as drawn: its contents' most common colour is the
// backing, the pixel standing out most from it is the text's own.
double textContrast(QWidget* root, QWidget* label, QString& what, QRgb* drawn = nullptr) {
  const QImage shot = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Inside the label's padding: its rounded corners show what lies beneath.
  const QRect area = label->contentsRect().translated(label->mapTo(root, QPoint(0, 0)));
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y) | 0xff000000];
  QRgb backing = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      backing = it.key();
    }
  double best = 1;
  QRgb text = backing;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (contrast(it.key(), backing) > best) {
      best = contrast(it.key(), backing);
      text = it.key();
    }
  if (drawn) *drawn = text;
  what = QString("text %1 on %2: %3:1").arg(QColor(text).name(), QColor(backing).name()).arg(best, 0, 'f', 2);
  return best;
}

class TileLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::useLanguage(1);
    qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  }
  void TearDown() override { qApp->setStyleSheet(QString()); }
};

// The unattended and unsupported pages' texts read on the pages' dark ground.
TEST_F(TileLookTest, UnattendedAndUnsupportedTextsReadOnTheDarkPage) {
  const QSize size = grid::camGeometry(grid::defaultWindowGeometry(QSize(1920, 1080)).size(), true, ViewMode_Four).tile;
  for (auto s : {VadIdoeraWidgetUI::UnattendedContinuousPlayback, VadIdoeraWidgetUI::UnsupportedDevice}) {
    Tile t(size);
    t.root->show();
    t.ui->setStatus(s);
    QApplication::processEvents();
    const char* name = s == VadIdoeraWidgetUI::UnsupportedDevice ? "This device is not supported"
                                                                 : "Unattended continuous playback";
    auto* text = t.root->findChild<QLabel*>(name);
    ASSERT_TRUE(text && text->isVisible()) << name;
    QString what;
    EXPECT_GE(textContrast(t.root.get(), text, what), 4.5) << name << ": " << what.toStdString();
  }
}

// The recording time over a white picture: as large as the tile's name and
// standing out from what lies under it, in its red.
TEST_F(TileLookTest, RecordingTimeReadsOverABrightPicture) {
  const QSize size = grid::camGeometry(grid::defaultWindowGeometry(QSize(1920, 1080)).size(), true, ViewMode_Nine).tile;
  Tile t(size);
  t.root->show();
  t.ui->setStatus(VadIdoeraWidgetUI::Playing);
  QImage white(size.width(), size.height() - VadIdoeraWidgetUI::getTopBarHeight(), QImage::Format_RGB32);
  white.fill(Qt::white);
  t.ui->videoSurface()->setPixmap(QPixmap::fromImage(white));
  t.ui->onResize();
  t.root->findChild<QPushButton*>("record_btn_on_")->click();
  t.ui->showRecordTimeInfo(3);
  t.ui->onResize();
  QApplication::processEvents();
  auto* label = t.root->findChild<QLabel*>("record_time_label_");
  auto* name = t.root->findChild<QLabel*>("name_label_");
  ASSERT_TRUE(label && label->isVisible());
  EXPECT_EQ(label->text(), "00:00:03");
  EXPECT_GE(label->fontMetrics().height(), name->fontMetrics().height());
  EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
  QString what;
  QRgb text = 0;
  EXPECT_GE(textContrast(t.root.get(), label, what, &text), 4.5) << what.toStdString();
  EXPECT_GT(qRed(text), 2 * qGreen(text)) << "the time stays red: " << what.toStdString();
  t.root->findChild<QPushButton*>("record_btn_off_")->click();
}

// The pickers open upward over the corner where the event button floats: while
// a picker's menu is open the button is out of its way, and it comes back
// when the menu closes.
TEST_F(TileLookTest, EventButtonStepsAsideWhileAPickerIsOpen) {
  const QSize size = grid::camGeometry(grid::defaultWindowGeometry(QSize(1920, 1080)).size(), true, ViewMode_Nine).tile;
  for (const char* name : {"quality_cbx_", "playback_speed_cbx_"}) {
    SCOPED_TRACE(name);
    Tile t(size);
    t.root->show();
    t.ui->setStatus(VadIdoeraWidgetUI::Playing);
    t.ui->onResize();
    t.hover();
    auto* event = t.root->findChild<QPushButton*>("house_keeping_btn_");
    ASSERT_TRUE(qivtest::waitUntil([&] { return event->isVisible(); }, 5000)) << "the event button shows under the pointer";
    auto* picker = t.root->findChild<QPushButton*>(name);
    picker->setEnabled(true);
    auto* menu = picker->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    bool checked = false;
    QTimer::singleShot(0, menu, [&] {
      ASSERT_TRUE(qivtest::waitUntil([&] { return menu->isVisible(); }, 5000));
      checked = true;
      const QRect opened(menu->pos(), menu->size());
      const QRect button(event->mapToGlobal(QPoint(0, 0)), event->size());
      EXPECT_TRUE(opened.intersects(button)) << "the menu opens over the button's corner";
      EXPECT_FALSE(event->isVisible()) << "the event button covers part of the open menu";
      menu->close();
    });
    picker->click();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(event->isVisible()) << "back once the menu is closed";
  }
}

INSTANTIATE_TEST_SUITE_P(ViewModes, TileLayoutTest,
                         ::testing::Values(ViewMode_One, ViewMode_Four, ViewMode_Six, ViewMode_Nine));

}  // namespace
