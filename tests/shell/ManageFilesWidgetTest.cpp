// The settings dialog: storage folder page and the pages built on request.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "QtTestEnv.h"
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "UrlCatcher.h"
#include "core/ConfigIni.h"
#include "core/Deployment.h"
#include "core/QivBookMark.h"
#include "core/QivUserConfig.h"
#include "shell/ManageFilesWidget.h"
#include "shell/VersionUpdater.h"

namespace {

// Answers the next message box that opens under `owner` with OK or Cancel;
// records its text.
struct BoxAnswer {
  // Holds the text of the last QTextEdit found in the answered box; it stays empty when no box
  // came or the box has no such field.
  QString text;
  bool seen = false;
  // The tests read `seen` directly after click() without running events themselves, so the answer
  // has to come from a timer that fires while click() is still waiting on the box. The slot writes
  // through `this`, so the object must stay alive as long as events run and no box has been
  // answered. The owner must be an ancestor of the box, at whatever depth.
  BoxAnswer(QWidget* owner, bool ok) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, owner, [this, owner, ok, timer] {
      for (MMessageBox* box : owner->findChildren<MMessageBox*>()) {
        // A box answered earlier can still exist as a hidden child, and without this check it
        // would be taken for the new one.
        if (!box->isVisible()) continue;
        seen = true;
        for (QWidget* w : box->findChildren<QWidget*>())
          if (w->inherits("QTextEdit")) text = w->property("plainText").toString();
        // Stopped before the click, because closing the box may run more events and another tick
        // must not answer a second box. The text is also read before the click, while the box
        // certainly still has its content. deleteLater() is needed since this code runs inside the
        // timer's own signal.
        timer->stop();
        timer->deleteLater();
        ok ? box->onClickedOkBtn() : box->onClickedCloseBtn();
        return;
      }
    });
    timer->start();
  }
};

// Compares the whole visible text, so callers depend on the language that SetUp chose: "Open
// Folder" and "Change" are found only while the page shows English. Gives null when no button
// carries the text.
QPushButton* button(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Six rows whose columns run in different directions: names and ids rise while rooms fall, and
// even rows are online, odd ones offline. Row 2, for example, is cam 2, id2, online, room 3, pk2.
// The tests further down compute their expected rows from this pattern.
QList<DeviceSort> devices() {
  QList<DeviceSort> out;
  for (int i = 0; i < 6; ++i)
    out << DeviceSort{QString("cam %1").arg(i), QString("id%1").arg(i), i % 2 ? "offline" : "online",
                      QString("room %1").arg(5 - i), QString("pk%1").arg(i % 3)};
  return out;
}

// Reads the texts in row order, top to bottom. Each cell of the column must hold an item, since
// item() gives null for an empty cell.
QStringList column(QTableWidget* t, int c) {
  QStringList out;
  for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, c)->text();
  return out;
}

class ManageFilesWidgetTest : public ::testing::Test {
 protected:
  // Runs before each test, on a new fixture with its own temporary folder. Old user data goes
  // first, because some tests count on a clean start: one expects no bookmark file yet, another a
  // missing hardware key. The storage folder is configured as "pictures" and then created, so a
  // widget finds an existing folder unless the test configures a different one.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    QDir(QivAppFS::getUserDataDir()).removeRecursively();
    QivUserConfig::resetForTest();
    Deployment::setForTest(QJsonObject{{"document_base_url", "https://docs.example.test/"},
                                       {"store_url_cn", "https://store.example.test/cn"},
                                       {"store_url_global", "https://store.example.test/global"}});
    shelltest::useLanguage(1, tmp.filePath("pictures"));
    QDir().mkpath(tmp.filePath("pictures"));
  }
  // Hands a made-up drop to the widget's event filter without a real mouse drag. The cast to
  // QObject reaches the public eventFilter(), and the virtual call still ends in the widget's
  // override. `at` is in viewport coordinates, and `consumed` tells whether the filter kept the
  // event from the table.
  void drop(ManageFilesWidget& w, int fromRow, QPoint at, bool* consumed = nullptr) {
    QTableWidget* t = w.deviceTable();
    // mimeData() gives the caller ownership and the drop event only borrows the pointer, so the
    // data is held here until the filter has returned. Taking it from the table's own model gives
    // it the item-model format that the filter looks for.
    std::unique_ptr<QMimeData> data(t->model()->mimeData({t->model()->index(fromRow, 0)}));
    QDropEvent e(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    const bool handled = static_cast<QObject&>(w).eventFilter(t->viewport(), &e);
    if (consumed) *consumed = handled;
  }
  QPoint rowCentre(QTableWidget* t, int row) { return t->visualItemRect(t->item(row, 1)).center(); }

  QTemporaryDir tmp;
};

TEST_F(ManageFilesWidgetTest, PagesOutsideTheListSelectNothingAndShowFiles) {
  // The list has a single entry, index 0, so 1 and 2 lie past its end and -1 before its start.
  // Such an index must leave the navigation unselected but still show the first page of the stack.
  for (int page : {1, 2, -1}) {
    ManageFilesWidget w(nullptr, page);
    EXPECT_TRUE(w.navigation()->selectedItems().isEmpty()) << page;
    EXPECT_EQ(w.pages()->currentIndex(), 0) << page;
  }
  ManageFilesWidget w(nullptr, 0);
  EXPECT_EQ(w.navigation()->currentRow(), 0);
  // One entry and one page right after construction show that the device, general and about pages
  // do not exist until something asks for them.
  EXPECT_EQ(w.navigation()->count(), 1);
  EXPECT_EQ(w.navigation()->item(0)->text(), "Manage Files");
  EXPECT_EQ(w.pages()->count(), 1);
  EXPECT_EQ(w.pathField()->text(), tmp.filePath("pictures"));
  EXPECT_FALSE(w.pathField()->isEnabled());
}

TEST_F(ManageFilesWidgetTest, AMissingFolderIsRedAndOpenOffersToCreateIt) {
  // The parents are missing as well, so the later existence check passes only if the whole chain
  // of folders gets created. The path is configured before the widget is built, as the widget
  // takes it from there.
  const QString missing = tmp.filePath("gone/deeper/pictures");
  shelltest::useLanguage(1, missing);
  UrlCatcher browser;
  ManageFilesWidget w(nullptr, 0);
  w.show();
  EXPECT_EQ(w.pathField()->styleSheet(), ManageFilesWidget::pathStyleMissing());

  {
    BoxAnswer cancel(&w, false);
    button(&w, "Open Folder")->click();
    EXPECT_TRUE(cancel.seen);
    EXPECT_EQ(cancel.text, "The folder does not exist,do you want to create it?");
  }
  EXPECT_FALSE(QDir(missing).exists());
  EXPECT_EQ(w.pathField()->styleSheet(), ManageFilesWidget::pathStyleMissing());

  {
    BoxAnswer ok(&w, true);
    button(&w, "Open Folder")->click();
    EXPECT_TRUE(ok.seen);
  }
  EXPECT_TRUE(QDir(missing).exists());
  EXPECT_EQ(w.pathField()->styleSheet(), ManageFilesWidget::pathStyleExisting());
  // Creating the folder must not open it as well. The catcher has been in place since before both
  // clicks, so an address handed out by either of them would be listed here.
  EXPECT_TRUE(browser.seen.isEmpty());

  // Now it exists: Open shows it in the file manager, no question.
  button(&w, "Open Folder")->click();
  ASSERT_EQ(browser.seen.size(), 1);
  // Only the end is compared, because the address starts with a scheme and the random name of the
  // temporary folder.
  EXPECT_TRUE(browser.seen.first().endsWith("gone/deeper/pictures")) << qPrintable(browser.seen.first());
}

TEST_F(ManageFilesWidgetTest, OpenWithoutAFileManagerSaysWhereTheFolderIs) {
  // The offscreen platform hands folders to nobody, as a desktop without a
  // file manager; elsewhere this test could open a real one.
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "needs the offscreen platform";
  const QString folder = tmp.filePath("pictures");
  QDir().mkpath(folder);
  {
    ManageFilesWidget w(nullptr, 0);
    w.show();
    // No box is expected here. Should one open anyway, the OK answer closes it so that the test
    // fails at the check below and does not hang in click().
    BoxAnswer none(&w, true);
    // Takes over "file" addresses only until the end of this block. The second widget, built after
    // it, therefore reaches the platform itself, which has nobody to take the folder, and must
    // show the message.
    UrlCatcher fileManager({"file"});
    button(&w, "Open Folder")->click();
    ASSERT_EQ(fileManager.seen.size(), 1);
    EXPECT_EQ(fileManager.seen.first(), QUrl::fromLocalFile(folder).toString());
    QApplication::processEvents();
    EXPECT_FALSE(none.seen) << "a message although the file manager took the folder";
  }
  ManageFilesWidget again(nullptr, 0);
  again.show();
  BoxAnswer told(&again, true);
  button(&again, "Open Folder")->click();
  EXPECT_TRUE(told.seen);
  EXPECT_EQ(told.text, "No file manager could open the folder. It is here:\n" + folder);
}

TEST_F(ManageFilesWidgetTest, TheFallbackMessageShowsTheWholeOfALongPath) {
  if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "needs the offscreen platform";
  const QString folder =
      tmp.filePath("a-folder-with-a-rather-long-name-for-pictures/and-another-level-of-folders-beneath/pictures");
  ASSERT_TRUE(QDir().mkpath(folder));
  shelltest::useLanguage(1, folder);
  // In the Settings window, as the program shows it.
  QIVChildWindow2 window(nullptr, 50);
  auto* w = new ManageFilesWidget(nullptr, 0);
  window.setContent(w);
  window.show();
  bool seen = false;
  QString text;
  int hidden = -1, wide = -1;
  QRect panel, box;
  auto* timer = new QTimer(w);
  timer->setInterval(10);
  // Does the work of BoxAnswer by hand, since the sizes must be measured while the box is visible
  // and laid out, before it is answered. The locals captured by reference outlive the timer's
  // ticks because click() returns only after the box is closed. If the text field is not found
  // yet, the next tick tries again.
  QObject::connect(timer, &QTimer::timeout, w, [&] {
    for (MMessageBox* b : w->findChildren<MMessageBox*>()) {
      if (!b->isVisible()) continue;
      auto* edit = b->findChild<QTextEdit*>("msg_body_");
      if (!edit) continue;
      seen = true;
      text = edit->toPlainText();
      // What the text field cannot show at once: it would scroll.
      hidden = edit->verticalScrollBar()->maximum();
      // A scroll bar's maximum is 0 when the content fits, so a value above 0 means that part of
      // the path is out of view.
      wide = edit->horizontalScrollBar()->maximum();
      QWidget* p = b->findChild<QWidget*>("msg_window_");
      // The panel's position is mapped into the box's coordinates, because the box's own rectangle
      // starts at 0,0 and contains() needs both in the same system.
      panel = QRect(p->mapTo(b, QPoint(0, 0)), p->size());
      box = b->rect();
      timer->stop();
      b->onClickedOkBtn();
      return;
    }
  });
  timer->start();
  button(w, "Open Folder")->click();
  ASSERT_TRUE(seen);
  EXPECT_EQ(text, "No file manager could open the folder. It is here:\n" + folder);
  EXPECT_EQ(hidden, 0) << "the path runs below the message's field";
  EXPECT_EQ(wide, 0) << "the path runs beside the message's field";
  EXPECT_TRUE(box.contains(panel)) << "the message's panel leaves its window";
}

TEST_F(ManageFilesWidgetTest, ChosenFolderIsBookmarkedAndSavedAtOnce) {
  const QString chosen = tmp.filePath("chosen");
  QDir().mkpath(chosen);
  QString askedCaption, askedStart;
  // Replaces the system's folder dialog, which a test cannot operate. An empty result stands for a
  // cancelled dialog: the path stays and no bookmark file is written.
  ManageFilesWidget::setFolderChooser([&](QWidget*, const QString& caption, const QString& start) {
    askedCaption = caption;
    askedStart = start;
    return QString();
  });
  ManageFilesWidget w(nullptr, 0);
  button(&w, "Change")->click();  // cancelled
  EXPECT_EQ(askedCaption, "File Storage");
  EXPECT_EQ(askedStart, tmp.filePath("pictures"));
  EXPECT_EQ(w.pathField()->text(), tmp.filePath("pictures"));
  EXPECT_FALSE(QFile::exists(QivBookMark::storePath()));

  ManageFilesWidget::setFolderChooser([&](QWidget*, const QString&, const QString&) { return chosen; });
  button(&w, "Change")->click();
  // The chooser is shared by all widgets and captures this test's locals by reference, so it has
  // to be removed before they go out of scope.
  ManageFilesWidget::setFolderChooser(nullptr);
  EXPECT_EQ(w.pathField()->text(), chosen);
  EXPECT_EQ(w.pathField()->styleSheet(), ManageFilesWidget::pathStyleExisting());
  EXPECT_EQ(shelltest::savedConfig().value("filestorage").toString(), chosen);
  QFile marks(QivBookMark::storePath());
  ASSERT_TRUE(marks.open(QIODevice::ReadOnly));
  EXPECT_TRUE(marks.readAll().contains(chosen.toUtf8()));
}

TEST_F(ManageFilesWidgetTest, DroppingARowExchangesExactlyTwoRows) {
  ManageFilesWidget w(nullptr, 0);
  w.setDeviceList(devices());
  QTableWidget* t = w.deviceTable();
  w.pages()->setCurrentWidget(w.devicesPage());
  w.show();
  // Row positions are meaningful only once the devices page is the current one and its window is
  // on screen, as drop points are computed from them.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, qivtest::giveUpMs()));
  ASSERT_EQ(t->rowCount(), 6);
  const QStringList names = column(t, 0);
  EXPECT_EQ(t->item(0, 2)->background().color(), QColor(74, 112, 165));
  EXPECT_EQ(t->item(1, 2)->background().color(), QColor(231, 77, 77));

  bool consumed = false;
  // The filter must consume even a drop that changes nothing. Otherwise the table would go on with
  // its own move handling and alter the cells.
  drop(w, 2, rowCentre(t, 2), &consumed);  // onto itself
  EXPECT_TRUE(consumed);
  EXPECT_EQ(column(t, 0), names);
  drop(w, 2, QPoint(5, t->viewport()->height() - 2), &consumed);  // onto empty space
  EXPECT_TRUE(consumed);
  EXPECT_EQ(column(t, 0), names);

  // Only the two rows named trade places, the ones between do not shift: cam 2 with its online
  // colour lands in row 5 and cam 5 with its offline colour in row 2. The list given back by
  // getDeviceListSort() follows the table, so order[5] is cam 2 with room 3.
  drop(w, 2, rowCentre(t, 5), &consumed);
  QStringList expected = names;
  expected.swapItemsAt(2, 5);
  EXPECT_EQ(column(t, 0), expected);
  EXPECT_EQ(t->item(5, 1)->text(), "id2");
  EXPECT_EQ(t->item(2, 2)->text(), "offline");
  EXPECT_EQ(t->item(5, 2)->text(), "online");
  EXPECT_EQ(t->item(5, 2)->background().color(), QColor(74, 112, 165));
  EXPECT_EQ(t->item(2, 2)->background().color(), QColor(231, 77, 77));
  const QList<DeviceSort> order = w.getDeviceListSort();
  ASSERT_EQ(order.size(), 6);
  EXPECT_EQ(order[2].id, "id5");
  EXPECT_EQ(order[5].room, "room 3");

  // Anything but an item-model drag is left to the table.
  QMimeData text;
  text.setText("cam 0");
  // The point is a real row, so the position cannot be the reason why the filter declines this
  // event.
  QDropEvent plain(rowCentre(t, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  EXPECT_FALSE(static_cast<QObject&>(w).eventFilter(t->viewport(), &plain));
  QEvent other(QEvent::Enter);
  EXPECT_FALSE(static_cast<QObject&>(w).eventFilter(t->viewport(), &other));
}

TEST_F(ManageFilesWidgetTest, HeaderClicksFlipTheOrderAcrossColumns) {
  ManageFilesWidget w(nullptr, 0);
  w.setDeviceList(devices());
  w.setDeviceList(devices());  // a second list connects nothing twice
  QTableWidget* t = w.deviceTable();
  // One order flag serves all columns and flips per click: descending, ascending, descending.
  // Rooms run against names, so ascending rooms after descending names is the same row order, room
  // 0 being cam 5. A flag kept per column would give room 5 first on the second click, and a
  // doubled connection would sort twice and end with cam 0 on top.
  Q_EMIT t->horizontalHeader()->sectionClicked(0);
  EXPECT_EQ(column(t, 0), QStringList({"cam 5", "cam 4", "cam 3", "cam 2", "cam 1", "cam 0"}));
  Q_EMIT t->horizontalHeader()->sectionClicked(3);
  EXPECT_EQ(column(t, 3), QStringList({"room 0", "room 1", "room 2", "room 3", "room 4", "room 5"}));
  Q_EMIT t->horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(column(t, 1), QStringList({"id5", "id4", "id3", "id2", "id1", "id0"}));
}

TEST_F(ManageFilesWidgetTest, HardwareBoxWritesTheSetting) {
  ManageFilesWidget w(nullptr, 0);
  w.initManageGeneralWidget();
  EXPECT_TRUE(w.hardwareBox()->isChecked());  // missing key
  w.hardwareBox()->setChecked(false);
  // The default "x" is no value the box writes, so a key that was not written shows up as a
  // failure. Unchecked writes "0" and checked "2"; a stored "1" is read as unchecked, as the
  // second widget shows.
  EXPECT_EQ(ConfigIni::value("setting.ini", "HardwareAcceleration", "x"), "0");
  w.hardwareBox()->setChecked(true);
  EXPECT_EQ(ConfigIni::value("setting.ini", "HardwareAcceleration", "x"), "2");
  ConfigIni::setValue("setting.ini", "HardwareAcceleration", "1");
  ManageFilesWidget again(nullptr, 0);
  again.initManageGeneralWidget();
  EXPECT_FALSE(again.hardwareBox()->isChecked());
}

TEST_F(ManageFilesWidgetTest, AboutPageOpensOnlyWebDownloadPages) {
  // The stored version and address take the place of an answer from the network; they are set
  // before each widget is built, and netVersion() then gives 99.0.0 back.
  QivUserConfig* store = QivUserConfig::getInstance();
  store->setValue("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
  store->setValue("updater", "version", "99.0.0");
  UrlCatcher browser;
  for (const char* url : {"file:///etc/passwd", "https://store.example.test/download"}) {
    SCOPED_TRACE(url);
    browser.seen.clear();
    store->setValue("updater", "url", url);
    ManageFilesWidget w(nullptr, 0);
    w.initManageAboutWidget();
    w.show();
    ASSERT_EQ(w.aboutUpdater()->netVersion(), QVersionNumber(99, 0, 0));
    {
      BoxAnswer ok(&w, true);
      w.onAboutVersion();
      EXPECT_TRUE(ok.seen);
      EXPECT_TRUE(ok.text.contains("new version99.0.0")) << qPrintable(ok.text);
    }
    // The message appears and is accepted for both addresses, but only the https one may reach the
    // browser, exactly once. For the file address the list must stay empty.
    EXPECT_EQ(browser.seen, QString(url).startsWith("https") ? QStringList{url} : QStringList{});
  }
}

TEST_F(ManageFilesWidgetTest, Screenshots) {
  // Each page is seen when chosen (the page area changes and is drawn), and
  // its texts are the language's own.
  QImage devicesShots[2], aboutShots[2];
  QRect devicesArea, aboutArea;
  // The language number is also the index into the picture arrays: 1 is English, 0 Chinese. The
  // English round uses a folder that does not exist and the Chinese one an existing folder, so the
  // path field is drawn in both states.
  for (int lang : {1, 0}) {
    shelltest::useLanguage(lang, tmp.filePath(lang ? "missing folder" : "pictures"));
    QIVChildWindow2 window(nullptr, 50);
    auto* content = new ManageFilesWidget(nullptr, 0);
    window.setTitle(lang ? "Settings" : QString::fromUtf8("设置"));
    window.setContent(content);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
    const QImage files = qivtest::shoot(&window, lang ? "settings_en" : "settings_zh");
    const QRect pages = qivtest::areaOf(&window, content->pages(), files);
    EXPECT_TRUE(qivtest::notUniform(files, pages));
    EXPECT_TRUE(qivtest::notUniform(files, qivtest::areaOf(&window, content->pathField(), files)))
        << "no folder in the path field";
    content->setDeviceList(devices());
    content->pages()->setCurrentWidget(content->devicesPage());
    devicesShots[lang] = qivtest::shoot(&window, lang ? "settings_devices_en" : "settings_devices_zh");
    devicesArea = qivtest::areaOf(&window, content->devicesPage(), devicesShots[lang]);
    EXPECT_TRUE(qivtest::notUniform(devicesShots[lang], devicesArea));
    // Both pictures are compared within the page area alone. A change elsewhere in the window
    // would not prove that the new page is visible.
    EXPECT_TRUE(qivtest::differIn(files, devicesShots[lang], pages)) << "the devices page is not seen";
    content->initManageAboutWidget();
    content->pages()->setCurrentWidget(content->aboutPage());
    aboutShots[lang] = qivtest::shoot(&window, lang ? "settings_about_en" : "settings_about_zh");
    aboutArea = qivtest::areaOf(&window, content->aboutPage(), aboutShots[lang]);
    EXPECT_TRUE(qivtest::notUniform(aboutShots[lang], aboutArea));
    EXPECT_TRUE(qivtest::differIn(devicesShots[lang], aboutShots[lang], pages)) << "the about page is not seen";
  }
  // The same page is compared across the two languages, so equal pictures mean that its texts were
  // not translated. The area is the one measured in the last round and is used for both pictures.
  EXPECT_TRUE(qivtest::differIn(devicesShots[0], devicesShots[1], devicesArea));
  EXPECT_TRUE(qivtest::differIn(aboutShots[0], aboutShots[1], aboutArea));
}

}  // namespace
