// The desktop walk's steps (DesktopRoadTest.cpp): the real pointer, moved and
// clicked through the X server's test extension, over the date strip of the
// plain camera, the user menu (its language row and sub-menu, Manage Files,
// Logout), with what the window manager makes of the windows on screen.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <vector>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/DesktopLook.h"
#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "WalkSteps.h"
#include "camera/CMyViewerGl.h"
#include "camera/VadIdoeraClient.h"
#include "core/ClientContext.h"
#include "core/LanguagePack.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/TimeLineWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace walk {


namespace {

// Builds the list of steps that drives the real pointer through the running program, and judges
// each step by the widgets' state, the camera's play information and the screen. A step's function
// is written to be called again and again: it does one small action, returns false, and finds the
// result on a later call, while why holds the reason it is not done yet. The steps on the date
// strip share one Desk, which the first of them fills with the days to click and the later ones
// use to tell fresh play information from old. The menu steps keep progress of their own and start
// over when the menu closes under them. The order is fixed, since each step starts from the
// windows and the language the one before it left.
QDate localDate(int ts) { return QDateTime::fromSecsSinceEpoch(ts).date(); }

// Play information of the plain camera from the walk's start on.
struct Sample {
  // Milliseconds on Desk's own clock, counted from the start of listening, not a time of day.
  qint64 wallMs;
  // Seconds since the epoch; localDate turns them into a day in the local time zone.
  int timestamp;
  bool playback;
};

// Held by shared pointer in the steps on the date strip, because their functions cannot keep
// changing state themselves. The phase must be back at 0 when one of these steps hands over to the
// next.
struct Desk {
  QElapsedTimer clock;
  std::vector<Sample> samples;
  bool listening = false;
  QList<int> days;  // indexes of the days the strip showed whole
  int at = 0;       // the day being clicked
  int phase = 0;    // 0 pointer to the button, 1 click, 2 waiting
  qint64 mark = 0;
  QString pressed;
  QRect aimed;  // where the button stood when the pointer went to it

  // Connects once, however often the step is polled; a second connection would store each sample
  // twice. The connection ends with the tile, but the lambda keeps a bare pointer to this Desk, so
  // the Desk has to outlive the signals.
  void listen(VadIdoeraWidget* t) {
    if (listening) return;
    listening = true;
    clock.start();
    QObject::connect(t->cameraClient(), &VadIdoeraClient::playInfo_changed, t, [this](FrameInfo fi) {
      samples.push_back({clock.elapsed(), fi.timestamp, fi.isPlayback});
    });
  }
  // Looks at the newest sample only and gives null unless it came after the given moment: with a
  // click at 5000, a last sample at 4980 gives null and one at 5040 is returned. The pointer goes
  // stale when the next sample is added.
  const Sample* lastSince(qint64 ms) const {
    return !samples.empty() && samples.back().wallMs > ms ? &samples.back() : nullptr;
  }
};

// Null as long as the tile, its controls or its timeline is missing, so a step can poll it while
// the tile is still being built.
TimeDateLineWidget* stripOf(VadIdoeraWidget* t) {
  return t && t->ui() && t->ui()->timeLineTools() ? t->ui()->timeLineTools()->dateStrip() : nullptr;
}

// Compares horizontally only. In a strip 300 wide, a button 60 wide fits at x 240 (240 + 60 = 300)
// but not at 241.
bool wholeInStrip(const TimeDateLineWidget* strip, const QWidget* b) {
  return b->isVisible() && b->x() >= 0 && b->x() + b->width() <= strip->width();
}

// Judges the view's own framebuffer rather than the screen, so a window lying over the tile makes
// no difference. On failure, why tells whether the view or the picture was lacking.
bool pictureShown(VadIdoeraWidget* t, QString& why) {
  if (!t->viewer() || !t->viewer()->isVisible()) {
    why = "no visible view";
    return false;
  }
  t->cameraClient()->showImage();
  return variedPicture(t->viewer()->grabFramebuffer(), why);
}

FaceMenu* faceMenu() { return window() ? window()->findChild<FaceMenu*>() : nullptr; }

// False also while no language pack is loaded.
bool languageIs(LanguageID id) {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  return pack && pack->id == id;
}

// The menu open under the real pointer: the pointer rests on the user's
// picture until it shows.
bool menuOpen(QString& why) {
  FaceMenu* m = faceMenu();
  if (m && m->mainMenu()->isVisible()) return true;
  QWidget* icon = window()->findChild<QWidget*>("user_icon_");
  why = "the user menu does not open under the pointer";
  // Onto the picture from beside it, again and again, as a hand would try.
  static int tick = 0;
  // Each call moves the pointer, since one at rest sends no new events. Calls 1, 2 and 3 go to the
  // centre plus 1, 2 and 0 pixels; call 4 goes 150 pixels left of the picture, so that call 5
  // enters it anew.
  if (icon)
    pointer::moveTo(++tick % 4 == 0 ? pointer::onScreen(icon, QPoint(-150, icon->height() / 2))
                                    : pointer::centreOf(icon) + QPoint(tick % 3, 0));
  return false;
}

// A user-menu item clicked with the real pointer: the menu opened by resting
// on the picture, the pointer onto the item, then a click.
struct MenuClick {
  // 0 until the pointer has been put on the item, 1 when it rests there, 2 once clicked.
  int phase = 0;
  // Needs at least two calls with the menu open: the first moves the pointer, the second moves it
  // again and clicks. After the click it keeps returning true without looking at the menu, which
  // the click closes, so the calling step can go on to wait for the window it opens.
  bool done(QAction* (*item)(FaceMenu*), QString& why) {
    if (phase >= 2) return true;
    FaceMenu* m = faceMenu();
    if (!m || !m->mainMenu()->isVisible()) {
      // The menu closed before the click, so the pointer has to come to rest on the item again
      // after reopening.
      phase = 0;
      return menuOpen(why);
    }
    QAction* a = item(m);
    // The geometry is in the menu's own coordinates and is turned into a screen position for the
    // pointer.
    const QRect r = m->mainMenu()->actionGeometry(a);
    pointer::moveTo(pointer::onScreen(m->mainMenu(), r.center()));
    if (phase == 1) pointer::click();
    ++phase;
    why = "clicking " + a->text();
    return phase >= 2;
  }
};

// The language chosen in the user menu with the real pointer: over the
// language row (beneath its labels) the language menu opens beside it; a click
// on the language there switches.
Step chooseLanguage(const QString& name, LanguageID id, const QString& manageFiles) {
  // 0 is the menu closed, 1 the pointer over the row, 2 the pointer on the wanted language, 3
  // clicked. It is shared because the step's function cannot change what it captured by value.
  auto phase = std::make_shared<int>(0);
  return Step{name, 30000,
              [phase, id, manageFiles](QString& why) {
                FaceMenu* m = faceMenu();
                // Tested before the menu's visibility: the click closes the menu, and the branch
                // below would otherwise set the phase back to 0 and open it again.
                if (*phase == 3) {
                  why = "language " + QString::number(ClientContext::currentLanguagePack()->id) + ", menu item '" +
                        (m ? m->actionManageFiles()->text() : QString()) + "'";
                  // The loaded pack alone is not enough; the menu item must show the new
                  // language's text as well.
                  return languageIs(id) && m && m->actionManageFiles()->text() == manageFiles;
                }
                if (!m || !m->mainMenu()->isVisible()) {
                  *phase = 0;
                  return menuOpen(why);
                }
                QMenu* sub = m->languageMenu();
                if (!sub->isVisible()) {
                  // Over the row, moving a little as a hand does.
                  *phase = 1;
                  // Runs from 20 to 110 in steps of 10, one step every 50 ms: at 1230 ms, 1230 /
                  // 50 is 24, its last digit is 4, and x is 60.
                  const int x = 20 + static_cast<int>(QDateTime::currentMSecsSinceEpoch() / 50 % 10) * 10;
                  pointer::moveTo(pointer::onScreen(m->mainMenu(), QPoint(x, 20)));
                  why = "the language menu does not open with the pointer over the row";
                  return false;
                }
                QAction* target = nullptr;
                for (QAction* a : m->languageGroup()->actions()) {
                  // The menu stores the pack as a plain void pointer, so the cast holds only while
                  // the actions carry a LanguagePack; an action without one gives null and is
                  // passed over.
                  auto* pack = static_cast<LanguagePack*>(a->data().value<void*>());
                  if (pack && pack->id == id) target = a;
                }
                why = "no such language in the menu";
                if (!target) return false;
                pointer::moveTo(pointer::onScreen(sub, sub->actionGeometry(target).center()));
                // The click waits for a second call with the sub-menu open, so the program can
                // first handle the pointer's arrival. If the sub-menu closes in between, the phase
                // falls back to 1 and nothing is clicked.
                if (*phase == 2) {
                  pointer::click();
                  *phase = 3;
                } else {
                  *phase = 2;
                }
                why = "choosing " + target->text();
                return false;
              },
              // What the screen shows of the window with the menus over it:
              // the language menu in the menus' grey beside the main menu.
              [] { return static_cast<QWidget*>(window()); }, true,
              [](const QImage& shot, QString& why) {
                FaceMenu* m = faceMenu();
                QMenu* sub = m ? m->languageMenu() : nullptr;
                why = "the language menu is not shown";
                if (!sub || !sub->isVisible()) return false;
                // The shot begins at the window's top left corner, so both menus are moved into
                // its coordinates: a window at 100,50 and a menu at 400,90 give 300,40.
                const QPoint origin = pointer::onScreen(window(), QPoint(0, 0));
                const QRect area(pointer::onScreen(sub, QPoint(0, 0)) - origin, sub->size());
                const QRect main(pointer::onScreen(m->mainMenu(), QPoint(0, 0)) - origin, m->mainMenu()->size());
                int grey = 0, looked = 0;
                // Takes every third pixel each way and leaves out a margin of about 6 pixels at
                // the edges.
                for (int y = area.top() + 6; y < area.bottom() - 6; y += 3)
                  for (int x = area.left() + 6; x < area.right() - 6; x += 3) {
                    // A menu may reach beyond the window; what lies outside the shot counts
                    // neither as looked at nor as grey.
                    if (!shot.rect().contains(x, y)) continue;
                    ++looked;
                    const QRgb px = shot.pixel(x, y);
                    // The three channels may differ from 68 by less than 30 together: 60,70,75
                    // differs by 8 + 2 + 7 = 17 and counts, white differs by 561 and does not.
                    if (std::abs(qRed(px) - 68) + std::abs(qGreen(px) - 68) + std::abs(qBlue(px) - 68) < 30) ++grey;
                  }
                why = QString("language menu at %1,%2 %3x%4 beside the main menu at %5,%6 %7x%8: %9 of %10 pixels grey")
                          .arg(area.x())
                          .arg(area.y())
                          .arg(area.width())
                          .arg(area.height())
                          .arg(main.x())
                          .arg(main.y())
                          .arg(main.width())
                          .arg(main.height())
                          .arg(grey)
                          .arg(looked);
                // At least 51 pixels must have been looked at, so a menu almost wholly outside the
                // shot cannot pass. QRect's right() is the last column inside, so a sub-menu
                // touching the main menu gives a distance of 1, within the 12 allowed.
                return looked > 50 && grey > looked / 2 && std::abs(area.left() - main.right()) <= 12 &&
                       std::abs(area.top() - main.top()) <= 4;
              }};
}

// Null when none is visible; the steps use that both to wait for the window and to see it gone.
QIVChildWindow2* visibleSettings() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<QIVChildWindow2*>(w))
      if (c->isVisible()) return c;
  return nullptr;
}

}  // namespace

// The step names matter outside this function: the test looks for lines such as "ok desk-days" and
// "ok desk-quit-confirm" in the program's report. The composited flag only adds the check that
// windows blend.
Steps desktopRoad(const QString& phone, const QString& password, bool composited) {
  auto desk = std::make_shared<Desk>();
  Steps s = signInSteps(phone, password);
  if (composited)
    s.push_back({"desk-blending", 5000,
                 [](QString& why) {
                   why = "the program sees no compositing manager";
                   return desktop_look::windowsBlend();
                 },
                 {}});
  for (Step& step : guideStepsA(true)) s.push_back(std::move(step));

  // The plain camera plays live; the pointer rests on its tile, whose bar
  // with the date strip shows.
  s.push_back({"desk-strip", 60000,
               [desk](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 if (!strip) {
                   why = "no timeline on the plain camera's tile";
                   return false;
                 }
                 // Comes before the first use of the clock below, which this call starts.
                 desk->listen(t);
                 // The mark in pressed keeps the play button from being pressed again on later
                 // polls while the status still reads Stopped.
                 if (t->ui()->status() == VadIdoeraWidgetUI::Stopped && !desk->pressed.contains("play")) {
                   desk->pressed += "play";
                   if (auto* play = t->findChild<QPushButton*>("play_btn_")) postClick(play);
                 }
                 // Shifts by 0 to 2 pixels as time passes (at 130 ms by 2), so that the tile goes
                 // on getting pointer movement.
                 pointer::moveTo(pointer::centreOf(t) + QPoint(desk->clock.elapsed() / 50 % 3, 0));
                 why = QString("status %1, %2 dates, timeline shown %3")
                           .arg(t->ui()->status())
                           .arg(strip->dates().size())
                           .arg(t->ui()->timeLineTools()->isVisible());
                 if (t->ui()->status() != VadIdoeraWidgetUI::Playing || strip->dates().size() < 3 ||
                     !t->ui()->timeLineTools()->isVisible() || !strip->isVisible())
                   return false;
                 // Rebuilt on each pass, so the list kept is the one from the pass that succeeds.
                 desk->days.clear();
                 // Leaves out the last button, which is the live one: of 8 buttons, only 0 to 6
                 // can be days.
                 for (int i = 0; i + 1 < strip->buttons().size(); ++i)
                   if (wholeInStrip(strip, strip->buttons()[i])) desk->days << i;
                 why += QString(", %1 days shown whole").arg(desk->days.size());
                 return desk->days.size() >= 2;
               },
               [] { return static_cast<QWidget*>(tileOf(kPlainCamera)); }, true});

  // A click on each day the strip shows plays that day: its button checked,
  // the ruler and the picture's time on that day, from its first record.
  s.push_back({"desk-days", 300000,
               [desk](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 if (desk->at >= desk->days.size()) return true;
                 // One index serves the dates, the buttons and the strip's checked id. An index
                 // past the end gives an invalid date and a null button, and the step then goes on
                 // waiting.
                 const int index = desk->days[desk->at];
                 const QDate day = strip->dates().value(index);
                 QivDateButton* b = strip->buttons().value(index);
                 why = QString("day %1 (button %2)").arg(day.toString("MM/dd")).arg(index);
                 if (!b) return false;
                 if (desk->phase == 0) {
                   if (!wholeInStrip(strip, b)) {
                     why += QString(": not shown whole (at %1, %2 wide, strip %3 wide)")
                                .arg(b->x())
                                .arg(b->width())
                                .arg(strip->width());
                     return false;
                   }
                   // Remembered before the pointer moves, for the comparison on the next call,
                   // after the program has had time to react.
                   desk->aimed = b->geometry();
                   pointer::moveTo(pointer::centreOf(b));
                   desk->phase = 1;
                   return false;
                 }
                 if (desk->phase == 1) {
                   // Aimed at, the button stays where it was: the strip does
                   // not move under a pointer that only passes over it.
                   why += QString(": the strip moved under the pointer (button at %1, %2 wide, strip %3 wide,"
                                  " offset %4, checked %5)")
                              .arg(b->x())
                              .arg(b->width())
                              .arg(strip->width())
                              .arg(strip->scrollOffset())
                              .arg(strip->checkedId());
                   // A button that moved is aimed at afresh instead of clicked, since the click
                   // could land on its neighbour.
                   if (!wholeInStrip(strip, b) || b->geometry() != desk->aimed) {
                     desk->phase = 0;
                     return false;
                   }
                   pointer::moveTo(pointer::centreOf(b));
                   pointer::click();
                   // Play information that arrived up to this moment belongs to what played before
                   // the click; lastSince(mark) leaves it out.
                   desk->mark = desk->clock.elapsed();
                   desk->phase = 2;
                   return false;
                 }
                 int dayStart = 0;
                 // Takes the first area that starts on the day, which is the day's first record as
                 // long as the ruler lists its areas in time order. Without a match dayStart stays
                 // 0.
                 for (const TimeAreaHeader& a : t->ui()->timeLineTools()->ruler()->timeAreas())
                   if (localDate(a.start) == day) {
                     dayStart = a.start;
                     break;
                   }
                 VadIdoeraClient* c = t->cameraClient();
                 const Sample* last = desk->lastSince(desk->mark);
                 const int ruler = t->ui()->timeLineTools()->ruler()->currentTimestamp();
                 const QivDateButton* checked = strip->buttons().value(strip->checkedId());
                 why += QString(": checked '%1', session start %2 (day's first record %3), picture at %4 (playback %5),"
                                " ruler at %6")
                            .arg(checked ? checked->text().trimmed() : QString())
                            .arg(c->getStartTime())
                            .arg(dayStart)
                            .arg(last ? QDateTime::fromSecsSinceEpoch(last->timestamp).toString("MM/dd hh:mm:ss") : "-")
                            .arg(last ? int(last->playback) : -1)
                            .arg(QDateTime::fromSecsSinceEpoch(ruler).toString("MM/dd hh:mm:ss"));
                 // The test for 0 is needed because a live session's start time is 0 too: a day
                 // without records would otherwise match a camera still playing live. The session,
                 // the strip, the newest sample and the ruler must then all agree on the day.
                 if (dayStart == 0 || c->getStartTime() != dayStart || strip->checkedId() != index || !last ||
                     !last->playback || localDate(last->timestamp) != day || localDate(ruler) != day ||
                     !t->keyFrameReceived())
                   return false;
                 QString picture;
                 if (!pictureShown(t, picture)) {
                   why += ", " + picture;
                   return false;
                 }
                 // The test counts the lines that begin with "day played " and wants at least two,
                 // so this wording has to stay in step with it.
                 report("day played " + day.toString("MM/dd"));
                 ++desk->at;
                 desk->phase = 0;
                 // True on the same call that finishes the last day, with the phase already back
                 // at 0 for the live step.
                 return desk->at >= desk->days.size();
               },
               [] { return static_cast<QWidget*>(tileOf(kPlainCamera)); }, true});

  // Live again by its button: checked and in view, the ruler and the
  // picture's time of today.
  s.push_back({"desk-live", 60000,
               [desk](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 QivDateButton* live = strip->buttons().last();
                 if (desk->phase == 0) {
                   pointer::moveTo(pointer::centreOf(live));
                   desk->phase = 1;
                   return false;
                 }
                 if (desk->phase == 1) {
                   pointer::moveTo(pointer::centreOf(live));
                   pointer::click();
                   // From here on only samples newer than the click count, so a late one from the
                   // last day's playback cannot decide the result.
                   desk->mark = desk->clock.elapsed();
                   desk->phase = 2;
                   return false;
                 }
                 const Sample* last = desk->lastSince(desk->mark);
                 const int ruler = t->ui()->timeLineTools()->ruler()->currentTimestamp();
                 const QDate today = QDate::currentDate();
                 why = QString("checked %1 of %2 (in view %3), session start %4, picture at %5 (playback %6), ruler at %7")
                           .arg(strip->checkedId())
                           .arg(strip->buttons().size())
                           .arg(wholeInStrip(strip, live))
                           .arg(t->cameraClient()->getStartTime())
                           .arg(last ? QDateTime::fromSecsSinceEpoch(last->timestamp).toString("yyyy/MM/dd hh:mm:ss") : "-")
                           .arg(last ? int(last->playback) : -1)
                           .arg(QDateTime::fromSecsSinceEpoch(ruler).toString("yyyy/MM/dd hh:mm:ss"));
                 // With 8 buttons the checked id must be 7. A start time of 0 stands for live
                 // play, and the newest sample must agree by not being playback.
                 return strip->checkedId() == strip->buttons().size() - 1 && wholeInStrip(strip, live) &&
                        t->cameraClient()->getStartTime() == 0 && last && !last->playback &&
                        localDate(last->timestamp) == today && localDate(ruler) == today;
               },
               [] { return static_cast<QWidget*>(tileOf(kPlainCamera)); }, true});

  // The language menu opens by hovering its row; the second language changes
  // the menu's texts; back to English.
  s.push_back(chooseLanguage("desk-chinese", LANG_CHINESE, QString::fromUtf8("文件管理")));
  // English has to be back before the walk goes on, as the quit confirmation at the end is
  // recognised by its English text.
  s.push_back(chooseLanguage("desk-english", LANG_ENGLISH, "Manage Files"));

  // Manage Files: the Settings window stands over the main window.
  auto settingsClick = std::make_shared<MenuClick>();
  s.push_back({"desk-settings", 30000,
               [settingsClick](QString& why) {
                 // On later calls this returns true at once, and the rest of the function waits
                 // for the window to appear and settle.
                 if (!settingsClick->done([](FaceMenu* m) { return m->actionManageFiles(); }, why)) return false;
                 QIVChildWindow2* c = visibleSettings();
                 why = "no Settings window";
                 if (!c) return false;
                 // Where the window manager has put them, as the X server says.
                 const QRect main(pointer::onScreen(window(), QPoint(0, 0)), window()->size());
                 const QRect settings(pointer::onScreen(c, QPoint(0, 0)), c->size());
                 why = QString("Settings at %1,%2 %3x%4, the main window at %5,%6 %7x%8")
                           .arg(settings.x())
                           .arg(settings.y())
                           .arg(settings.width())
                           .arg(settings.height())
                           .arg(main.x())
                           .arg(main.y())
                           .arg(main.width())
                           .arg(main.height());
                 // Both rectangles are in screen coordinates. The centres may be 4 pixels apart,
                 // counted across plus down: 3 and 1 passes, 3 and 2 does not.
                 return main.contains(settings) && (settings.center() - main.center()).manhattanLength() <= 4;
               },
               [] { return static_cast<QWidget*>(window()); }, true});
  s.push_back({"desk-settings-closed", 15000,
               [](QString& why) {
                 QIVChildWindow2* c = visibleSettings();
                 // Closing is left to the event loop, after this function has returned, and is
                 // dropped if the window is gone by then. The step succeeds on a later call that
                 // finds no window.
                 if (c) QTimer::singleShot(0, c, [c] { c->closeButtonClickEventHandler(); });
                 why = "the Settings window stays";
                 return !c;
               },
               {}});

  // Logout: the confirmation with no window of the menu over it.
  auto logoutClick = std::make_shared<MenuClick>();
  s.push_back({"desk-logout", 30000,
               [logoutClick](QString& why) {
                 if (!logoutClick->done([](FaceMenu* m) { return m->actionLogout(); }, why)) return false;
                 MMessageBox* box = visibleBox();
                 why = "no confirmation";
                 if (!box) return false;
                 FaceMenu* m = faceMenu();
                 QStringList over;
                 for (QWidget* w : {static_cast<QWidget*>(m->mainMenu()), static_cast<QWidget*>(m->languageMenu())})
                   if (w->isVisible()) over << w->objectName();
                 // Looked at apart from the menu: a label that is a window of its own can stay on
                 // screen when the menu hides, while an ordinary child would vanish with it.
                 for (QLabel* l : m->mainMenu()->findChildren<QLabel*>())
                   if (l->isVisible()) over << l->objectName();
                 why = "shown over the confirmation: " + over.join(", ");
                 return over.isEmpty();
               },
               [] { return static_cast<QWidget*>(window()); }, true});
  s.push_back({"desk-logout-cancelled", 15000,
               [](QString& why) {
                 MMessageBox* box = visibleBox();
                 if (box) QTimer::singleShot(0, box, [box] { box->onClickedCloseBtn(); });
                 why = "the confirmation stays";
                 // The main window must still be there once the box has gone, which shows that
                 // closing the box did not hide it.
                 return !box && window()->isVisible();
               },
               {}});
  s.push_back(quitClicked());
  s.push_back(confirmBox("desk-quit-confirm", "Are you sure to close app?"));
  return s;
}

}  // namespace walk
