// Parts of the developer console that need no cloud: the time bar's
// geometry, the settings file, device messages and their filters, the
// drag filter and the icon helper.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include "QtTestEnv.h"
#include "camera/AudioSink.h"
#include "devtools/AppInit.h"
#include "devtools/DevConfig.h"
#include "devtools/IconHelper.h"
#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"
#include "devtools/MessageShow.h"
#include "devtools/Playback.h"
#include "devtools/PlaybackTimeBar.h"
#include "devtools/RealPlay.h"
#include "devtools/SystemConfig.h"

namespace {

// Checks that integer pixel geometry and time mapping agree in both directions, using one bar
// whose numbers can be followed by hand.
TEST(TimeBar, GeometryAndMoments) {
  // A bar 1204 wide and 205 high at (10, 300) in a parent at (200, 40).
  const QRect bar(10, 300, 1204, 205);
  // QRect's right edge is x + width - 1, so this bar ends at 10 + 1204 - 1 = 1213. The second
  // argument shifts the result by the parent's position: left 10 + 200 = 210, top 300 + 40 = 340.
  const timebar::Geometry g = timebar::geometry(bar, QPoint(200, 40));
  EXPECT_EQ(g.r, 40);  // 205 px high: rows of 40
  // Integer division: 1199 / 24 gives 49 px per hour, and the 23 px left over belong to no hour.
  EXPECT_EQ(g.U, (1213 - 10 - 4) / 24);
  EXPECT_EQ(g.L, 210);
  EXPECT_EQ(g.T, 340);
  EXPECT_EQ(g.R, 1213 + 200 + 1);

  const int64_t day = 1622476800;  // any day start
  // Zoom 0: x maps to hours; hour 6 at 6U from the bar's left edge.
  EXPECT_EQ(timebar::momentAt(10 + 6 * g.U, 10, day, 0, 24, g.U), day + 6 * 3600);
  // Zoom 1 from hour 12: the bar's middle is 18:00.
  EXPECT_EQ(timebar::momentAt(10 + 12 * g.U, 10, day, 12, 12, g.U), day + 18 * 3600);
  // xOf works in the shifted coordinates of g, while momentAt above is given the bar's own left
  // edge, 10. Noon lies at 210 + 12 * 49 = 798; mixing the two systems would be off by the
  // parent's 200 px.
  EXPECT_EQ(timebar::xOf(g, day + 12 * 3600, day, 24), g.L + 12 * g.U);
  EXPECT_EQ(timebar::momentAt(100, 10, day, 0, 24, 0), -1);  // too narrow to map
}

// Each wheel step finds the hour under the pointer, changes the zoom by one and centres the new
// span on that hour, keeping it within the day. The spans in these cases are 24, 12, 6 and 3 hours
// for zooms 0 to 3.
TEST(TimeBar, WheelZoom) {
  const int U = 40;
  // Traced for the first case: x = 20U is hour 20, half of the new 12-hour span puts the start at
  // 14, and 24 - 12 = 12 is the latest start that fits. Zooming out also centres on the pointer:
  // in the last case x = 0 is hour 15, so the start is 15 - 6 = 9.
  struct Case {
    timebar::ZoomState from;
    int cursorX;
    bool toward;
    int zoom, start;
  } cases[] = {
      {{0, 0}, 20 * U, true, 1, 12},   // pointer at hour 20: 14 lowered so 12 hours fit
      {{0, 0}, -1, true, 1, 0},        // never hovered: from hour 0
      {{0, 0}, 10 * U, false, 0, 0},   // already out fully
      {{5, 7}, 0, true, 5, 7},         // already in fully
      {{1, 12}, 6 * 2 * U, true, 2, 15},  // hour width 2U: centre 6 + 12 = 18, start 15
      {{2, 15}, 0, false, 1, 9},       // centre 15, back to 12 hours from 9
  };
  for (const Case& c : cases) {
    const timebar::ZoomState s = timebar::wheel(c.from, c.cursorX, c.toward, U);
    EXPECT_EQ(s.zoom, c.zoom) << c.from.zoom << "/" << c.cursorX;
    EXPECT_EQ(s.startHour, c.start) << c.from.zoom << "/" << c.cursorX;
  }
  // With an hour width of 0 the pointer can't be turned into an hour, so the state has to come
  // back unchanged.
  const timebar::ZoomState same = timebar::wheel({0, 0}, 500, true, 0);  // U = 0: nothing
  EXPECT_EQ(same.zoom, 0);
  EXPECT_EQ(timebar::hoursForZoom(3), 3);
}

// Gives each test its own empty settings directory, so that no test reads the user's settings or
// values left by another. The redirect has to be in place before a SystemConfig or MainDialog is
// built, which is why it happens in SetUp.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs against the normal
    // settings location.
    ASSERT_TRUE(dir_.isValid());
    devconfig::setSettingsDirForTest(dir_.path());
  }
  // Runs before dir_ is destroyed, so the redirect is gone by the time the directory is deleted.
  void TearDown() override { devconfig::setSettingsDirForTest(QString()); }
  QTemporaryDir dir_;
};

TEST_F(ConsoleTest, SettingsFileDefaultsValuesAndImmediateWrites) {
  {
    SystemConfig none(nullptr);
    EXPECT_EQ(none.GetPicPath(), "");
    EXPECT_EQ(none.GetMp4Path(), "");
    EXPECT_FALSE(none.GetEnableLogFile());
    EXPECT_FALSE(none.GetForceSoftDecode());
  }
  // The flags are on for positive numbers only: "-1" rules out a plain non-zero test, and "yes"
  // shows that text which is not a number counts as off.
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"2", true}, {"1", true}, {"0", false}, {"-1", false}, {"yes", false}};
  for (const Case& c : cases) {
    {
      // The inner scope matters: the QSettings destructor writes pending changes, so the values
      // are stored before the SystemConfig below is built.
      QSettings ini(SystemConfig::settingsPath(), QSettings::IniFormat);
      ini.setValue("config/enable_log_file", c.value);
      ini.setValue("config/force_soft_decode", c.value);
    }
    SystemConfig cfg(nullptr);
    EXPECT_EQ(cfg.GetEnableLogFile(), c.on) << c.value;
    EXPECT_EQ(cfg.GetForceSoftDecode(), c.on) << c.value;
  }
  // The file still holds "yes" for both flags from the last round, so the 1 read back below can
  // only come from the setter.
  SystemConfig cfg(nullptr);
  cfg.SetPicPath("/tmp/pics", true);
  cfg.SetMp4Path("/tmp/videos", false);
  cfg.SetForceSoftDecode(true, true);
  // cfg is still alive while this second reader looks, so the values can't have been saved by its
  // destructor.
  QSettings ini(SystemConfig::settingsPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("config/pic_path").toString(), "/tmp/pics");  // on disk at once
  EXPECT_FALSE(ini.contains("config/mp4_path"));                    // not saved
  EXPECT_EQ(ini.value("config/force_soft_decode").toInt(), 1);
  // The setter's second argument decides about saving alone; the running program sees the new path
  // either way.
  EXPECT_EQ(cfg.GetMp4Path(), "/tmp/videos");
}

TEST_F(ConsoleTest, DeviceMessagesAndFilters) {
  MainDialog console;
  MessageShow* page = console.messageShow();
  QStandardItemModel* model = page->model();
  // Reads columns 1 to 3 as kind, device and text. item() returns null for a row that doesn't
  // exist, so the row count is asserted before this is called.
  auto row = [model](int r) {
    return QStringList{model->item(r, 1)->text(), model->item(r, 2)->text(), model->item(r, 3)->text()};
  };
  const char* statusOn = R"({"method":"thing.status","params":{"deviceName":"cam1","status":{"value":1}}})";
  const char* statusOff = R"({"method":"thing.status","params":{"deviceName":"cam2","status":{"value":0}}})";
  const char* alarm1 = R"({"method":"thing.events","params":{"deviceName":"cam1","identifier":"AlarmEvent","name":"motion"}})";
  const char* alarm2 = R"({"method":"thing.events","params":{"deviceName":"cam2","identifier":"AlarmEvent","name":"sound"}})";
  // Ignored: not JSON, no params, no deviceName, other method, other identifier, status without "status".
  for (const char* ignored : {"not json", R"({"method":"thing.status"})", R"({"method":"thing.status","params":{}})",
                              R"({"method":"thing.other","params":{"deviceName":"x"}})",
                              R"({"method":"thing.events","params":{"deviceName":"x","identifier":"Other","name":"n"}})",
                              R"({"method":"thing.status","params":{"deviceName":"x"}})"})
    console.HandleMqttMsg(ignored);
  EXPECT_EQ(model->rowCount(), 0);

  // Each message is inserted at row 0, so the sending order on, off, alarm1, alarm2 ends up as
  // rows 3, 2, 1, 0.
  for (const char* m : {statusOn, statusOff, alarm1, alarm2}) console.HandleMqttMsg(m);
  ASSERT_EQ(model->rowCount(), 4);
  EXPECT_EQ(row(0), (QStringList{QString::fromUtf8("报警"), "cam2", "sound"}));  // newest on top
  EXPECT_EQ(row(3), (QStringList{QString::fromUtf8("状态"), "cam1", QString::fromUtf8("上线")}));
  EXPECT_EQ(row(2), (QStringList{QString::fromUtf8("状态"), "cam2", QString::fromUtf8("离线")}));

  Ui::Dialog* f = console.form();
  // Filling the box by hand fixes the indexes RefreshView takes first: 0 for all devices, 1 for
  // cam1, 2 for cam2. Its second argument is the type: 0 for all, 1 for status, 2 for alarms.
  f->cbx_device->clear();
  f->cbx_device->addItems({QString::fromUtf8("所有设备"), "cam1", "cam2"});
  page->RefreshView(2, 2);  // cam2's alarms
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(row(0), (QStringList{QString::fromUtf8("报警"), "cam2", "sound"}));
  page->RefreshView(0, 2);  // all devices' alarms, later above earlier
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(row(0)[2], "sound");
  EXPECT_EQ(row(1)[2], "motion");
  page->RefreshView(0, 1);
  EXPECT_EQ(model->rowCount(), 2);
  page->RefreshView(0, 7);  // an unknown type index lists nothing
  EXPECT_EQ(model->rowCount(), 0);
  // All four rows return after the narrower views, so a filter must only change what is listed and
  // not discard received messages.
  page->RefreshView(0, 0);
  EXPECT_EQ(model->rowCount(), 4);
}

// Sound output that counts what it is asked to play.
struct CountingSink : AudioSink {
  // The counter stays with the test, which can still read it after the sink itself has been moved
  // into the console.
  explicit CountingSink(qint64* bytes) : bytes_(bytes) {}
  bool start(const QAudioFormat&) override { return open_ = true; }
  void stop() override { open_ = false; }
  bool hasOutput() override { return open_; }
  QAudio::State state() override { return open_ ? QAudio::ActiveState : QAudio::StoppedState; }
  int periodSize() override { return 320; }
  // Always reports 1 MiB free, so lack of room can't be the reason a block goes unplayed.
  int bytesFree() override { return 1 << 20; }
  qint64 write(const char*, qint64 length) override {
    *bytes_ += length;
    // Reporting the full length means the caller has no remainder to send again, so each block is
    // counted once.
    return length;
  }
  qint64* bytes_;
  bool open_ = false;
};

// Type 2 carries a format announcement and type 1 carries samples. Samples are heard only if their
// handle is the current sound handle and also belongs to a window.
TEST_F(ConsoleTest, ShortAudioAnnouncementIsIgnoredAndOtherHandlesDropped) {
  MainDialog console;
  qint64 heard = 0;
  console.setAudioSinkForTest(std::make_unique<CountingSink>(&heard));
  console.realPlay()->setHandleForTest(2, 5);
  console.realPlay()->setHandleForTest(3, 6);
  ASSERT_EQ(console.GetAudioWndNoByHandle(5), 2);

  // Bits 16, 8000 Hz, 1 channel; announced as 8 bytes it is too short.
  unsigned char header[12] = {16, 0, 0, 0, 0x40, 0x1f, 0, 0, 1, 0, 0, 0};
  // The header is three 32-bit little-endian fields; the bytes 0x40, 0x1f make 0x1f40 = 8000. A
  // length of 8 ends before the channel count, so nothing of it may be stored.
  console.HandlePCMCallBack(5, 2, header, 8);
  console.HandlePCMCallBack(5, 2, nullptr, 12);
  EXPECT_EQ(console.audioFormat(2).sampleRate, 0);
  console.HandlePCMCallBack(5, 2, header, sizeof header);
  EXPECT_EQ(console.audioFormat(2).sampleRate, 8000);
  EXPECT_EQ(console.audioFormat(2).sampleSize, 16);
  EXPECT_EQ(console.audioFormat(2).channels, 1);
  EXPECT_EQ(console.audioFormat(3).sampleRate, 0);  // another window's format stays

  // At 16 bits, one channel and 8000 Hz, 320 bytes are 160 samples, or 20 ms of sound.
  unsigned char pcm[320] = {0};
  console.HandlePCMCallBack(5, 1, pcm, sizeof pcm);  // no sound handle yet
  console.SetSoundHandle(6, true);
  console.HandlePCMCallBack(5, 1, pcm, sizeof pcm);  // not the sound handle
  EXPECT_EQ(heard, 0);
  console.SetSoundHandle(5, true);
  EXPECT_EQ(console.soundHandle(), 5);
  // Switching off takes effect only for the handle that is current. Otherwise a window closing its
  // sound late would silence the one that took over.
  console.SetSoundHandle(6, false);  // another handle's off leaves it
  EXPECT_EQ(console.soundHandle(), 5);
  console.HandlePCMCallBack(5, 1, pcm, sizeof pcm);
  EXPECT_EQ(heard, 320);
  console.SetSoundHandle(7, true);
  console.HandlePCMCallBack(7, 1, pcm, sizeof pcm);  // a handle of no window: dropped
  EXPECT_EQ(heard, 320);
  console.SetSoundHandle(7, false);
  EXPECT_EQ(console.soundHandle(), -1);
  // The test made up handles 5 and 6, so both windows go back to 0 before the console is
  // destroyed.
  console.realPlay()->setHandleForTest(2, 0);
  console.realPlay()->setHandleForTest(3, 0);
}

TEST_F(ConsoleTest, PageButtonsSwitchPagesAndLeaveNoneForTheSettingsPages) {
  MainDialog console;
  Ui::Dialog* f = console.form();
  f->btn_playback->click();
  EXPECT_EQ(f->stackedWidget->currentIndex(), 1);
  // The cast brings the page to the same base pointer type that currentPage() returns, so the two
  // addresses can be compared.
  EXPECT_EQ(console.currentPage(), static_cast<PageCtrl*>(console.playback()));
  EXPECT_FALSE(f->btn_monitor->isChecked());
  f->btn_deviceset->click();
  EXPECT_EQ(f->stackedWidget->currentIndex(), 3);
  EXPECT_EQ(console.currentPage(), nullptr);
  EXPECT_TRUE(f->btn_deviceset->isChecked());
  EXPECT_FALSE(f->btn_playback->isChecked());
  // Goes from one page without a controller to another, and the next click leaves it again, so
  // switching has to cope with a null current page.
  f->btn_config->click();
  EXPECT_EQ(console.currentPage(), nullptr);
  f->btn_message->click();
  EXPECT_EQ(console.currentPage(), static_cast<PageCtrl*>(console.messageShow()));
  EXPECT_EQ(f->cbx_device->itemText(0), QString::fromUtf8("所有设备"));
}

// Builds the local position from where the widget is at that moment, which matters once a drag has
// moved it. sendEvent delivers at once and doesn't take ownership, so the event can live on the
// stack. For a move, button is NoButton and buttons tells what is held.
void send(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint global) {
  QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(AppInitDrag, LeftButtonDragsCanMoveWidgetsOnly) {
  AppInit::Instance()->start();
  QWidget movable;
  movable.setProperty("canMove", true);
  movable.setGeometry(100, 100, 200, 100);
  movable.show();
  QWidget fixed;
  fixed.setGeometry(400, 100, 200, 100);
  fixed.show();
  // Read after show() because the window system may place the window elsewhere than asked; later
  // checks are relative to it.
  const QPoint start = movable.pos();

  // A right-button press is not consumed and starts nothing.
  send(&movable, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, QPoint(150, 150));
  send(&movable, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, QPoint(170, 170));
  EXPECT_EQ(movable.pos(), start);
  send(&movable, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPoint(170, 170));

  send(&movable, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(150, 150));
  // This move is ignored but doesn't end the drag: the next one is still measured from the press
  // at (150, 150), giving (30, 10).
  send(&movable, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPoint(190, 190));  // no button held
  EXPECT_EQ(movable.pos(), start);
  send(&movable, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(180, 160));
  EXPECT_EQ(movable.pos(), start + QPoint(30, 10));
  send(&movable, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(180, 160));
  send(&movable, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(250, 250));  // drag over
  EXPECT_EQ(movable.pos(), start + QPoint(30, 10));

  // Same press, move and release, but without the canMove property, so the widget must stay put.
  const QPoint fixedStart = fixed.pos();
  send(&fixed, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(450, 150));
  send(&fixed, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(480, 180));
  send(&fixed, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(480, 180));
  EXPECT_EQ(fixed.pos(), fixedStart);
}

TEST(IconHelperTest, FontGlyphsAndHoverIcons) {
  IconHelper* h = IconHelper::Instance();
  EXPECT_TRUE(h->font().family().contains("FontAwesome", Qt::CaseInsensitive)) << h->font().family().toStdString();
  QWidget nav;
  nav.setObjectName("nav");
  auto* a = new QToolButton(&nav);
  auto* b = new QToolButton(&nav);
  EXPECT_TRUE(h->getPixmap(a, true).isNull());  // never styled
  // Two buttons but one glyph code: the call is refused as a whole, so not even the container gets
  // a style sheet.
  h->setStyle(&nav, {a, b}, {0xf030}, 12, 20, 20);  // lengths differ: nothing
  EXPECT_TRUE(nav.styleSheet().isEmpty());
  h->setStyle(&nav, {a, b}, {0xf030, 0xf03d}, 12, 20, 20, "left", 4, "#029FEA", "#292F38", "#1D2025", "#54626F",
              "#FDFDFD");
  EXPECT_TRUE(nav.styleSheet().contains("QWidget#nav{background:#292F38;}"));
  // The 4 px border takes its width out of the left padding: 4 + 4 = 8, the same as on the other
  // sides, so the content stays centred.
  EXPECT_TRUE(nav.styleSheet().contains("border-width:0px 0px 0px 4px;padding:8px 8px 8px 4px;"));
  const QImage normal = h->getPixmap(a, true).toImage();
  const QImage active = h->getPixmap(a, false).toImage();
  // Must be fatal, since the loop below reads pixels up to (19, 19).
  ASSERT_EQ(normal.size(), QSize(20, 20));
  EXPECT_NE(normal, active);
  // Any pixel that isn't fully transparent proves something was drawn; the size alone would also
  // fit an empty pixmap.
  bool drawn = false;
  for (int y = 0; y < 20 && !drawn; ++y)
    for (int x = 0; x < 20 && !drawn; ++x) drawn = qAlpha(normal.pixel(x, y)) > 0;
  EXPECT_TRUE(drawn);  // the glyph came from the icon font

  // Sent by hand, so the icon swap is tested without a real pointer over the button.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(a, &enter);
  EXPECT_EQ(a->icon().pixmap(20, 20).toImage(), active);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(a, &leave);
  EXPECT_EQ(a->icon().pixmap(20, 20).toImage(), normal);
  // A side name that isn't known yields no border text at all.
  EXPECT_EQ(iconHelperBorderPiece("middle", 4), "");
}

}  // namespace
