// Pan-tilt pad, PIN entry and the three pickers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QFile>
#include <QPixmap>

#include "TestTime.h"
#include "TileTestUtil.h"
#include "tile/MotorControlWidget.h"
#include "tile/PinCodeWidget.h"
#include "tile/VideoPickers.h"

namespace {

// Drives the pan-tilt pad, the PIN entry and the picker buttons with simulated mouse and key
// input, triggered actions and direct calls, then compares widget state and the signals that
// QSignalSpy recorded. A spy keeps counting over a test, so later counts include earlier steps
// unless it is cleared. The PIN tests run on an activated window because they check focus; the
// picker tests build their quality lists with a small helper. The last test reads the pictures and
// style sheets built into the program. Button names are sorted before comparing, so child order
// does not matter.
QStringList arrowsOf(const MotorControlWidget& pad) {
  QStringList names;
  for (auto* b : pad.findChildren<QPushButton*>()) names << b->objectName();
  names.sort();
  return names;
}

TEST(PadTest, ArrowsFollowTheProfile) {
  struct Row {
    int ptz;
    QStringList arrows;
  };
  // Direction value 1 gives all four arrows and 2 the horizontal pair; 0 and 3 give none. The
  // expected names stand in alphabetical order because arrowsOf sorts what it finds.
  const Row rows[] = {
      {1, {"yuntai_down_btn", "yuntai_left_btn", "yuntai_right_btn", "yuntai_up_btn"}},
      {2, {"yuntai_left_btn", "yuntai_right_btn"}},
      {0, {}},
      {3, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ptz);
    DeviceProfile profile;
    profile.ptzDirection = r.ptz;
    MotorControlWidget pad(profile);
    EXPECT_EQ(pad.size(), QSize(70, 70));
    EXPECT_EQ(arrowsOf(pad), r.arrows);
  }
  // A pad built without a profile has the same four arrows as value 1. The count is asserted,
  // since findChild returns null for a missing button and the lines below dereference it.
  MotorControlWidget pad;
  ASSERT_EQ(arrowsOf(pad).size(), 4);
  EXPECT_EQ(pad.findChild<QPushButton*>("yuntai_up_btn")->geometry(), QRect(25, 2, 22, 19));
  EXPECT_EQ(pad.findChild<QPushButton*>("yuntai_down_btn")->geometry(), QRect(25, 47, 22, 19));
}

// A press only starts the repeat timer. The direction is sent at each timeout and once more at the
// release, so a short click still sends exactly one step.
TEST(PadTest, PressRepeatsAndReleaseSendsOneMore) {
  MotorControlWidget pad;
  QSignalSpy spy(&pad, &MotorControlWidget::motorDirectionTiggered);
  struct Row {
    const char* arrow;
    int direction;
  };
  for (const Row& r : {Row{"yuntai_left_btn", 0}, Row{"yuntai_right_btn", 1}, Row{"yuntai_up_btn", 2},
                       Row{"yuntai_down_btn", 3}}) {
    SCOPED_TRACE(r.arrow);
    auto* arrow = pad.findChild<QPushButton*>(r.arrow);
    // The spy is shared by the rows; without clearing it, the size of 1 and the index 0 below
    // would refer to an earlier arrow.
    spy.clear();
    QTest::mousePress(arrow, Qt::LeftButton);
    EXPECT_TRUE(spy.isEmpty()) << "nothing at the press";
    EXPECT_TRUE(pad.repeatTimer()->isActive());
    EXPECT_EQ(pad.repeatTimer()->interval(), 300);
    QTest::mouseRelease(arrow, Qt::LeftButton);
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toInt(), r.direction);
    EXPECT_FALSE(pad.repeatTimer()->isActive());
  }
  auto* up = pad.findChild<QPushButton*>("yuntai_up_btn");
  spy.clear();
  QTest::mousePress(up, Qt::LeftButton);
  // Invoking the timer's signal by name stands for three expired intervals without waiting 900 ms.
  // Three timeouts and the release make the four calls expected below.
  for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(pad.repeatTimer(), "timeout");
  EXPECT_EQ(spy.size(), 3);
  QTest::mouseRelease(up, Qt::LeftButton);
  ASSERT_EQ(spy.size(), 4);
  for (const auto& call : spy) EXPECT_EQ(call[0].toInt(), 2);
  // A timeout that arrives after the release must not move the camera: the count stays at 4.
  QMetaObject::invokeMethod(pad.repeatTimer(), "timeout");
  EXPECT_EQ(spy.size(), 4) << "no arrow held";
}

class PinTest : public ::testing::Test {
 protected:
  // A widget has focus only while its window is active, so the hasFocus checks depend on this
  // wait. A failed assertion here keeps the test body from running.
  void SetUp() override {
    pin.show();
    QApplication::setActiveWindow(&pin);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pin, qivtest::giveUpMs()));
  }
  // Returns the state of all four fields together, so a comparison also catches a field that is
  // enabled when it should not be.
  std::vector<bool> enabled() const {
    std::vector<bool> v;
    for (int i = 0; i < 4; ++i) v.push_back(pin.field(i)->isEnabled());
    return v;
  }
  // The key goes straight to field i, whichever field has the focus; that is why the tests check
  // focus separately.
  void type(int i, char c) { QTest::keyClick(pin.field(i), c); }
  PinCodeWidget pin;
};

TEST_F(PinTest, FourDigitsHandOverTheCodeOnce) {
  QSignalSpy spy(&pin, &PinCodeWidget::onPinCodeChanged);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
  EXPECT_TRUE(pin.field(0)->hasFocus());
  type(0, '1');
  // A digit moves both the enabled state and the focus on by one field, so one field at a time
  // takes input.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, false}));
  EXPECT_TRUE(pin.field(1)->hasFocus());
  type(1, '2');
  type(2, '3');
  EXPECT_TRUE(spy.isEmpty());
  type(3, '4');
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toString(), "1234");
  // With the code handed over, the last field stays enabled and the first three stay closed.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(pin.field(0)->echoMode(), QLineEdit::Password);
}

// A refused character leaves the field empty and does not advance to the next one, so the first
// field remains the open one.
TEST_F(PinTest, LetterIsRefused) {
  QSignalSpy spy(&pin, &PinCodeWidget::onPinCodeChanged);
  type(0, 'a');
  EXPECT_TRUE(pin.field(0)->text().isEmpty());
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
  type(0, '-');
  EXPECT_TRUE(pin.field(0)->text().isEmpty());
  EXPECT_TRUE(spy.isEmpty());
}

TEST_F(PinTest, BackspaceStepsBackAndTheNextDigitReplaces) {
  QSignalSpy spy(&pin, &PinCodeWidget::onPinCodeChanged);
  type(0, '1');
  type(1, '2');
  type(2, '3');
  // The fourth field is still empty here, so Backspace goes back to the third one instead of
  // deleting a character of its own.
  QTest::keyClick(pin.field(3), Qt::Key_Backspace);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, false}));
  EXPECT_TRUE(pin.field(2)->hasFocus());
  EXPECT_EQ(pin.field(2)->text(), "3");
  // The old digit is kept but selected, which is why the next key replaces it: 1, 2, 3 becomes 1,
  // 2, 7, and the 8 completes 1278.
  EXPECT_TRUE(pin.field(2)->hasSelectedText());
  type(2, '7');
  type(3, '8');
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toString(), "1278");
}

TEST_F(PinTest, ClearTextWhileLockedChangesNothing) {
  type(0, '5');
  pin.DeviceLock(1);
  EXPECT_TRUE(pin.isLocked());
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(pin.field(0)->text().isEmpty());
  // While the device is locked, clearing must not open the first field again; only the unlock
  // below does.
  pin.clearText();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  pin.DeviceUnLock();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
  // A wrong PIN also closes all four fields, but this state is not a lock: clearText is enough to
  // start over at the first field.
  pin.PasswordError();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  pin.clearText();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false}));
}

// Keeps the order of the list, because the quality picker maps an id to its position in it.
QList<VideoSolution> solutions(std::initializer_list<std::pair<int, const char*>> list) {
  QList<VideoSolution> v;
  for (const auto& p : list) {
    VideoSolution s;
    s.id = p.first;
    s.name = p.second;
    v.append(s);
  }
  return v;
}

TEST(PickerTest, Mappings) {
  struct Row {
    int arg, speedQ2i, speedI2q, alarmQ2i, alarmI2q;
  };
  // Each argument is tried both as a value (q2i) and as an item index (i2q). Speed items 0 to 4
  // hold values 4 to 8, so index 1 gives 5 and value 8 gives index 4; anything else falls back to
  // index 0 or value 4. Alarm values equal their index from 0 to 9, and -1 and 10 fall back to 0.
  const Row rows[] = {{-1, 0, 4, 0, 0}, {0, 0, 4, 0, 0}, {1, 0, 5, 1, 1}, {4, 0, 8, 4, 4}, {5, 1, 4, 5, 5},
                      {8, 4, 4, 8, 8}, {9, 0, 4, 9, 9}, {10, 0, 4, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arg);
    EXPECT_EQ(VideoPlayBackSpeedCombobox::q2i(r.arg), r.speedQ2i);
    EXPECT_EQ(VideoPlayBackSpeedCombobox::i2q(r.arg), r.speedI2q);
    EXPECT_EQ(AlarmTypeCombobox::q2i(r.arg), r.alarmQ2i);
    EXPECT_EQ(AlarmTypeCombobox::i2q(r.arg), r.alarmI2q);
  }
  // Ids 3, 7 and 9 sit at positions 0, 1 and 2. The unknown id 4 maps to position 0, and index 3,
  // one past the end, gives the first item's id, 3.
  VideoSolutionCombobox quality(solutions({{3, "SD"}, {7, "HD"}, {9, "FHD"}}), nullptr, true);
  EXPECT_EQ(quality.q2i(7), 1);
  EXPECT_EQ(quality.q2i(9), 2);
  EXPECT_EQ(quality.q2i(4), 0);
  EXPECT_EQ(quality.i2q(1), 7);
  EXPECT_EQ(quality.i2q(3), 3);
  // An empty list has no first item to fall back to, so both directions give 0.
  VideoSolutionCombobox empty({}, nullptr, true);
  EXPECT_EQ(empty.q2i(7), 0);
  EXPECT_EQ(empty.i2q(0), 0);
  EXPECT_EQ(quality.itemCount(), 3);
  EXPECT_EQ(VideoPlayBackSpeedCombobox(nullptr, true).itemCount(), 5);
  EXPECT_EQ(AlarmTypeCombobox(nullptr, false).itemCount(), 10);
}

TEST(PickerTest, SpeedSetByProgram) {
  VideoPlayBackSpeedCombobox speed(nullptr, true);
  QSignalSpy spy(&speed, &VideoPlayBackSpeedCombobox::currentPlayBackChanged);
  // No item has the value 1: the button shows the first item, but the value is kept as given.
  speed.setPlayBack(1);
  EXPECT_EQ(speed.text(), "x1");
  EXPECT_EQ(speed.getPlayBack(), 1);
  speed.setPlayBack(4);
  EXPECT_EQ(speed.text(), "x1");
  EXPECT_EQ(speed.getPlayBack(), 4);
  // Setting the current value again sends nothing, so three calls have made two signals.
  speed.setPlayBack(4);
  ASSERT_EQ(spy.size(), 2);
  EXPECT_EQ(spy[1][0].toInt(), 4);
  // Item 3 holds value 3 + 4 = 7, and choosing it signals like a set by program.
  speed.items()[3]->trigger();
  EXPECT_EQ(speed.text(), "x8");
  ASSERT_EQ(spy.size(), 3);
  EXPECT_EQ(spy[2][0].toInt(), 7);
}

TEST(PickerTest, QualityQuietSetAndChoosingTheCurrentItem) {
  VideoSolutionCombobox quality(solutions({{1, "SD"}, {2, "HD"}}), nullptr, true);
  QSignalSpy spy(&quality, &VideoSolutionCombobox::currentQualityChanged);
  EXPECT_EQ(quality.getQuality(), -1);
  // The quiet flag suppresses the signal. Id 3 is not in the list, so the button shows the first
  // item while getQuality still returns 3.
  quality.setQuality(3, true);
  EXPECT_EQ(quality.text(), "SD");
  EXPECT_EQ(quality.getQuality(), 3);
  EXPECT_TRUE(spy.isEmpty());
  // SD is already on the button, yet choosing it signals: the comparison is with the stored value
  // 3, not with the shown item.
  quality.items()[0]->trigger();
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 1);
  quality.items()[0]->trigger();  // already current
  EXPECT_EQ(spy.size(), 1);
  quality.setQuality(2, false);
  EXPECT_EQ(quality.text(), "HD");
  EXPECT_EQ(spy.size(), 2);

  AlarmTypeCombobox alarm(nullptr, false);
  QSignalSpy alarmSpy(&alarm, &AlarmTypeCombobox::currentAlarmTypeChanged);
  alarm.items()[1]->trigger();  // value 1 is current at construction
  EXPECT_TRUE(alarmSpy.isEmpty());
  alarm.setAlarmType(12);  // stored as given, shown as the first item
  EXPECT_EQ(alarm.getAlarmType(), 12);
  EXPECT_EQ(alarm.text(), "alarm_type_All events");
  ASSERT_EQ(alarmSpy.size(), 1);
}

TEST(PickerTest, UpwardMenuOpensAboveTheButton) {
  QWidget window;
  window.resize(400, 500);
  auto* quality = new VideoSolutionCombobox(solutions({{1, "SD"}, {2, "HD"}, {3, "FHD"}}), &window, true);
  quality->setGeometry(100, 400, 45, 28);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  QSignalSpy before(quality, &PickerButton::beforePopup);
  QSignalSpy after(quality, &PickerButton::afterPopup);
  QPoint menuAt(-1, -1);
  bool shown = false;
  QTimer closer;
  closer.setInterval(20);
  // click() below returns after the menu has closed, so the open menu can only be examined from a
  // timer that runs meanwhile. The position is read before hideList closes the menu.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (!quality->menu()->isVisible()) return;
    shown = true;
    menuAt = quality->menu()->pos();
    quality->hideList();
  });
  closer.start();
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Closes the menu after five seconds if the other timer has not, so that click() cannot block
  // the test for good.
  QObject::connect(&watchdog, &QTimer::timeout, [&] { quality->menu()->close(); });
  watchdog.start(5000);
  quality->click();
  closer.stop();
  ASSERT_TRUE(shown);
  // With three items the menu's top edge lies 90 pixels above the button's top edge.
  EXPECT_EQ(menuAt, quality->mapToGlobal(QPoint(0, 0)) - QPoint(0, 90));
  EXPECT_EQ(before.size(), 1);
  EXPECT_EQ(after.size(), 1);
}

TEST(PickerTest, LanguageChangeRetranslatesItemsAndButton) {
  VideoSolutionCombobox quality(solutions({{1, "SD"}, {2, "HD"}, {5, "HD1080p"}}), nullptr, true);
  quality.setQuality(2, true);
  EXPECT_EQ(quality.text(), "HD");
  {
    tiletest::Language zh(true);
    ASSERT_TRUE(zh.ok());
    // Lets pending language-change events reach the picker before its texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(quality.text(), QString("高清"));
    EXPECT_EQ(quality.items()[0]->text(), QString("标清"));
    EXPECT_EQ(quality.items()[2]->text(), QString("超高清"));
  }
  {
    tiletest::Language en(false);
    ASSERT_TRUE(en.ok());
    QCoreApplication::processEvents();
    // The solution's name is a key for the translation, not the text shown: HD1080p reads 2k in
    // English.
    EXPECT_EQ(quality.items()[2]->text(), "2k");
    EXPECT_EQ(quality.text(), "HD");
  }
}

TEST(TileResourcesTest, PicturesAndSheetsAreBuiltIn) {
  struct Picture {
    const char* path;
    QSize size;
  };
  const Picture pictures[] = {
      {":/res/btns/yuntai.png", {140, 70}},        {":/res/btns/yuntai_left.png", {66, 19}},
      {":/res/btns/yuntai_up.png", {66, 19}},      {":/res/btns/yuntai_right.png", {66, 19}},
      {":/res/btns/yuntai_down.png", {66, 19}},    {":/res/btns/timeline_btn_left.png", {96, 32}},
      {":/res/btns/timeline_btn_right.png", {96, 32}}, {":/res/imgs/pincode_bg.png", {52, 52}},
      {":/res/imgs/zoom_in.png", {32, 32}},        {":/res/imgs/zoom_out.png", {32, 32}},
  };
  // A picture that is missing loads as a null pixmap of size 0 x 0, so the size check also proves
  // that it exists.
  for (const Picture& p : pictures) EXPECT_EQ(QPixmap(p.path).size(), p.size) << p.path;
  for (const char* sheet : {":/res/css/timeline.css", ":/res/css/VideoQualitySwitcher.QIV.css",
                            ":/res/css/VideoPlayBackSpeedSwitcher.QIV.css"}) {
    QFile f(sheet);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << sheet;
  }
  QFile general(":/res/css/general.css");
  ASSERT_TRUE(general.open(QIODevice::ReadOnly));
  const QByteArray css = general.readAll();
  // These selectors match widgets by object name or class; a rule missing here would leave its
  // widget unstyled without any error.
  for (const char* rule : {"#yuntai_left_btn", "PinCodeLineEdit", "#quality_cbx_", "#playback_speed_cbx_"})
    EXPECT_TRUE(css.contains(rule)) << rule;
}

}  // namespace
