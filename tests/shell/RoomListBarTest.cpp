// The room column and the view-mode picker, offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QToolButton>

#include "QtTestEnv.h"
#include "core/AppContext.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"
#include "shell/RoomListBar.h"
#include "shell/ViewModeWidget.h"

namespace {

// Drives the room column and the view-mode picker as a user would, with real clicks and hand-made
// hover events, and checks the emitted signals, button texts and stored values. The room tests
// share one process-wide config store, so the fixture resets the remembered choice before each of
// them. A bar is built first, then a recorder is attached, then init() runs, because init() itself
// announces the starting choice. The picker test needs no store: it follows one panel through
// opening, choosing and both ways of closing.
QivUserConfig* config() { return QivUserConfig::getInstance(); }
const char* const kGroup = "user_u-42";

class RoomListBarTest : public ::testing::Test {
 protected:
  // The user id and kGroup must stay in step, since the tests look for the bar's stored choice
  // under that group. "unset" matches no known choice, so a test that remembers nothing starts on
  // the first room.
  void SetUp() override {
    UserProfile::setUserId("u-42");
    AppContext::userConfigInst = config();
    config()->setValue(kGroup, "room_type", QString("unset"));
    config()->setValue(kGroup, "room_name", QString());
  }
  void remember(const QString& type, const QString& name = QString()) {
    config()->setValue(kGroup, "room_type", type);
    config()->setValue(kGroup, "room_name", name);
  }
  QString stored(const char* key) { return config()->getValue(kGroup, key, "<none>"); }

  // Button texts top to bottom (first line only).
  static QStringList order(RoomListBar& bar) {
    QStringList out;
    // The tooltip repeats the button text, so cutting at '\r' turns "Garden\r\n(2/3)" into
    // "Garden". The order is that of the child objects, not of their positions on screen.
    for (QToolButton* b : bar.findChildren<QToolButton*>()) out << b->toolTip().section('\r', 0, 0);
    return out;
  }
};

// Logs the bar's selection signals in the order they arrive. The lambdas keep a pointer to this
// object, so it must not be copied or moved while the bar can still emit.
struct Signals {
  explicit Signals(RoomListBar* bar) {
    QObject::connect(bar, &RoomListBar::roomAllSelected, [this] { seen << "all"; });
    QObject::connect(bar, &RoomListBar::roomSelected, [this](const QString& r) { seen << "room " + r; });
    QObject::connect(bar, &RoomListBar::roomDefaultSelected, [this] { seen << "default"; });
    QObject::connect(bar, &RoomListBar::roomSharedSelected, [this] { seen << "shared"; });
  }
  QStringList seen;
};

TEST_F(RoomListBarTest, ButtonsAndTheFirstChoice) {
  // "All Rooms" is expected only beside at least two other buttons: Kitchen plus Shared gets it, a
  // lone Default Room or Shared does not. A remembered choice without a button falls back to the
  // first button.
  const struct {
    QStringList names;
    bool withDefault, withShared;
    QString rememberedType, rememberedName;
    QStringList buttons;
    QString chosen;
  } cases[] = {
      {{}, true, false, "named", "Garden", {"Default Room"}, "default"},
      {{}, true, false, "shared", "", {"Default Room"}, "default"},
      {{"Kitchen"}, false, true, "all", "", {"Kitchen", "Shared", "All Rooms"}, "all"},
      {{"Kitchen"}, false, true, "shared", "", {"Kitchen", "Shared", "All Rooms"}, "shared"},
      {{"Kitchen", "Garden"}, true, false, "named", "Garden", {"Kitchen", "Garden", "Default Room", "All Rooms"},
       "room Garden"},
      // The remembered room was renamed in the cloud: the first room, and
      // the store keeps what it had.
      {{"Kitchen", "Garden"}, false, false, "named", "Gone", {"Kitchen", "Garden", "All Rooms"}, "room Kitchen"},
      {{"Kitchen", "Garden"}, true, true, "default", "", {"Kitchen", "Garden", "Default Room", "Shared", "All Rooms"},
       "default"},
      {{}, false, true, "default", "", {"Shared"}, "shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buttons.join(",").toStdString() + " / " + c.rememberedType.toStdString());
    remember(c.rememberedType, c.rememberedName);
    RoomListBar bar;
    Signals s(&bar);
    QStringList icons;
    for (int i = 0; i < c.names.size(); ++i) icons << "kitchen_1";
    bar.init(c.names, icons, c.withDefault, c.withShared);
    EXPECT_EQ(order(bar), c.buttons);
    // Comparing the whole list also proves that init() emits exactly once.
    EXPECT_EQ(s.seen, QStringList{c.chosen});
    ASSERT_TRUE(bar.currentButton());
    int checked = 0;
    for (QToolButton* b : bar.findChildren<QToolButton*>()) checked += b->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    // A fallback choice must not overwrite the store, so the remembered room can be chosen again
    // if it comes back.
    EXPECT_EQ(stored("room_type"), c.rememberedType);
    EXPECT_EQ(stored("room_name"), c.rememberedName);
  }
}

TEST_F(RoomListBarTest, ClicksStoreOnlyChanges) {
  RoomListBar bar;
  Signals s(&bar);
  config()->setValue(kGroup, "room_type", QString("all"));
  bar.init({"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, false);
  ASSERT_EQ(bar.currentButton(), bar.allButton());
  // Drops the "all" that init() emitted, leaving only what the clicks cause.
  s.seen.clear();

  // The current button: nothing happens, it stays checked.
  bar.allButton()->click();
  EXPECT_TRUE(s.seen.isEmpty());
  EXPECT_TRUE(bar.allButton()->isChecked());

  bar.roomButtons().at(1)->click();
  EXPECT_EQ(s.seen, QStringList{"room Garden"});
  EXPECT_FALSE(bar.allButton()->isChecked());
  EXPECT_EQ(stored("room_type"), "named");
  EXPECT_EQ(stored("room_name"), "Garden");

  bar.defaultButton()->click();
  EXPECT_EQ(stored("room_type"), "default");
  // Choosing the default room rewrites the type alone; the last room name stays behind.
  EXPECT_EQ(stored("room_name"), "Garden");
  bar.allButton()->click();
  EXPECT_EQ(s.seen, (QStringList{"room Garden", "default", "all"}));
  EXPECT_EQ(stored("room_type"), "all");
}

TEST_F(RoomListBarTest, CountsOnTheButtons) {
  RoomListBar bar;
  bar.init({"Garden", "Attic"}, {"garden_1", "attic_1"}, true, true);
  // Attic's first number exceeds its second (4 against 3), so its counts are shown as dots.
  // Nowhere has no button and is passed over.
  bar.Rooms_DeviceNum({{"Garden", 2, 3}, {"Attic", 4, 3}, {"Nowhere", 1, 1}});
  // A pair of zeros is shown as dots too.
  bar.Default_Room_DeviceNum({QString(), 0, 0});
  bar.Share_Room_DeviceNum({QString(), 1, 1});
  bar.All_Room_DeviceNum({QString(), 3, 5});
  EXPECT_EQ(bar.roomButtons().at(0)->text(), "Garden\r\n(2/3)");
  EXPECT_EQ(bar.roomButtons().at(0)->toolTip(), "Garden\r\n(2/3)");
  EXPECT_EQ(bar.roomButtons().at(1)->text(), "Attic\r\n(./.)");
  EXPECT_EQ(bar.defaultButton()->text(), "Default Room\r\n(./.)");
  EXPECT_EQ(bar.sharedButton()->text(), "Shared\r\n(1/1)");
  EXPECT_EQ(bar.allButton()->text(), "All Rooms\r\n(3/5)");
}

TEST_F(RoomListBarTest, SingleRoomChanges) {
  RoomListBar bar;
  Signals s(&bar);
  bar.init({"Kitchen"}, {"kitchen_1"}, false, false);
  // One room is the only entry, so there is nothing for an "all" button to combine; adding Garden
  // creates it and removing Kitchen takes it away again.
  EXPECT_FALSE(bar.allButton());
  bar.add("Garden", "garden_1", false);
  ASSERT_TRUE(bar.allButton());
  EXPECT_TRUE(bar.contains("Garden", false));
  EXPECT_FALSE(bar.contains("", true));
  bar.remove("Kitchen", false);  // the current one: another is chosen
  EXPECT_FALSE(bar.allButton());
  EXPECT_TRUE(bar.isSelected("Garden", false));
  EXPECT_EQ(s.seen.last(), "room Garden");
}

// sendEvent() delivers before it returns, so the picker's panel can be checked straight after the
// call, without a real pointer.
void enter(QWidget* w) {
  QEvent e(QEvent::Enter);
  QCoreApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(w, &e);
}

TEST(ViewModePickerTest, PanelButtonsSetTheIndexOnce) {
  QWidget window;
  window.resize(800, 200);
  auto* picker = new ViewModeWidget(&window);
  picker->setGeometry(500, 0, 150, 88);
  picker->initListWidget(&window);
  window.show();
  QSignalSpy changed(picker, &ViewModeWidget::currentIndexChanged);

  enter(picker);
  ViewModeListWidget* panel = picker->listWidget();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->parentWidget(), &window);
  // The picker's centre is 500 + 150 / 2 = 575, and the panel's right edge lies 65 beyond it, at
  // 640. Its top, 83, overlaps the 88-high picker by 5 pixels, leaving no gap for the pointer to
  // cross.
  EXPECT_EQ(panel->pos(), QPoint(575 - panel->width() + 65, 83));
  QStringList names;
  for (QToolButton* b : panel->buttons()) names << b->objectName();
  EXPECT_EQ(names, QStringList({"grid_mode_1_", "grid_mode_4_", "grid_mode_6_", "grid_mode_9_"}));

  // A second hover while it is open makes no second panel.
  enter(picker);
  EXPECT_EQ(picker->listWidget(), panel);
  EXPECT_EQ(window.findChildren<ViewModeListWidget*>().size(), 1);

  enter(panel);
  panel->findChild<QToolButton*>("grid_mode_6_")->click();
  // Repeating the current choice must not emit again, hence the count of 1 below.
  panel->findChild<QToolButton*>("grid_mode_6_")->click();
  ASSERT_EQ(changed.size(), 1);
  // The index is not the button's place in the panel: the third button, grid_mode_6_, gives 3,
  // while the fourth, grid_mode_9_, gives 2.
  EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
  EXPECT_EQ(picker->currentIndex(), 3);
  panel->findChild<QToolButton*>("grid_mode_9_")->click();
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed.at(1).at(0).toInt(), 2);

  // Leaving the panel closes it at once (the queued close reaches the picker).
  leave(panel);
  EXPECT_TRUE(qivtest::waitUntil([&] { return picker->listWidget() == nullptr; }, 1000));
  // The panel must be destroyed, not merely hidden or forgotten by the picker.
  EXPECT_TRUE(window.findChildren<ViewModeListWidget*>().isEmpty());

  // Leaving the picker closes a new panel after the delay.
  enter(picker);
  ASSERT_TRUE(picker->listWidget());
  leave(picker);
  // Still open right after the leave event, which shows that this close is delayed.
  EXPECT_TRUE(picker->listWidget());
  EXPECT_TRUE(qivtest::waitUntil([&] { return picker->listWidget() == nullptr; }, 2000));

  // Setting the index without notice emits nothing.
  picker->setCurrentIndex(0, false);
  // The count stays at the two earlier clicks, although the index moves from 2 to 0.
  EXPECT_EQ(changed.size(), 2);
}

}  // namespace
