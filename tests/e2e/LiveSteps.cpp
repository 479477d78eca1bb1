// Live viewing on the grid: one sounding tile, heard on the walk's own sound
// server (tests/support/SoundSink.h: the parent starts it and names it in
// PULSE_SERVER), the quality picker, the pan-tilt pad, full screen three
// ways, and the zoom switch with the wheel.
// The plain camera plays when the group starts; the pan-tilt camera plays
// beside it for the sound and pad steps (All Rooms, nine tiles), and is
// stopped again. The group leaves the room and view mode it found, with the
// plain camera playing live, not full screen and not zoomed.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cstdlib>
#include <memory>

#include "QIVWidgets/TitleBar.h"
#include "Screenshot.h"
#include "SoundSink.h"
#include "WalkSteps.h"
#include "camera/CMyViewerGl.h"
#include "camera/QivoraClientDriver.h"
#include "camera/VadIdoeraClient.h"
#include "core/QivUserConfig.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "shell/ViewModeWidget.h"
#include "tile/MotorControlWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoPickers.h"
#include "tile/VideoSurface.h"

namespace walk {

namespace {

// The demo model's pan-tilt camera (`ptz_direction` 1), named "Garden".
constexpr char kPtzCamera[] = "demo-cam-5";
// The tones of the two cameras: the demo stand-in gives the n-th camera of
// its model (from 0) a tone of 330 + 110 n Hz.
constexpr double kPlainToneHz = 330;
constexpr double kPtzToneHz = 770;
// The quality the walk picks on the plain camera (the profile's "HD"); a
// fresh account starts at 1 ("SD"). Start B finds it again.
constexpr int kPickedQuality = 2;
// How long the pad's arrow is held: at least this many move commands.
constexpr int kHeldCommands = 3;
// After the release, no new command for this long counts as stopped.
constexpr int kStoppedForMs = 1500;

using UI = VadIdoeraWidgetUI;

// What the group remembers from one step to the next.
struct Live {
  QSet<QString> done;  // actions taken once
  QPointer<QToolButton> room_before;
  int view_mode_before = 0;
  // Pan-tilt: commands the pad emitted, gateway calls before the press.
  std::shared_ptr<int> emitted = std::make_shared<int>(0);
  int ptz_before = 0;
  int emitted_at_release = -1;
  QElapsedTimer ptz_quiet;
  int ptz_quiet_count = -1;
  int quality_before = 0;
  int quality_calls_before = 0;
  // Full screen: the window's and the tile's geometry in the grid.
  QRect window_before, tile_before;
  int mode_before = 0;
  QSize surface_before;
  // Where the tile stood as soon as the window placed it for full screen.
  QString placed_at_once;
  bool placed_centred = false;
  // What the sound server's null sink plays, from the first sound step on.
  std::shared_ptr<qivtest::MonitorRecording> sink;
  bool once(const QString& what) {
    if (done.contains(what)) return false;
    done.insert(what);
    return true;
  }
};

VadIdoeraWidget* plain() { return tileOf(kPlainCamera); }
VadIdoeraWidget* ptz() { return tileOf(kPtzCamera); }

template <class W = QWidget>
W* part(VadIdoeraWidget* t, const char* name) {
  return t ? t->findChild<W*>(name) : nullptr;
}

void clickLater(QAbstractButton* b) {
  if (b) QTimer::singleShot(0, b, [b] { b->click(); });
}

QivoraClientDriver* driverOf(VadIdoeraWidget* t) {
  return t && t->cameraClient() ? qobject_cast<QivoraClientDriver*>(t->cameraClient()->driver()) : nullptr;
}

// The tile plays a live picture: playing page, key frame, not buffering.
bool flowing(VadIdoeraWidget* t, const QString& who, QString& why) {
  if (!t || !t->ui()) {
    why = who + ": no built tile";
    return false;
  }
  why = QString("%1: status %2, key frame %3, buffering %4")
            .arg(who)
            .arg(t->ui()->status())
            .arg(t->keyFrameReceived())
            .arg(t->ui()->isBuffering());
  return t->ui()->status() == UI::Playing && t->keyFrameReceived() && !t->ui()->isBuffering();
}

// The tile's view is shown with a picture in it (after a change of size a
// view keeps drawing its last picture until the next one comes).
bool showsPicture(VadIdoeraWidget* t, QString& why) {
  CMyViewerGl* view = t ? t->viewer() : nullptr;
  if (!view || !view->isVisible()) {
    why += ", no visible view";
    return false;
  }
  why += QString(", view %1x%2 with a picture %3").arg(view->width()).arg(view->height()).arg(view->isGetBuffer());
  return view->isGetBuffer();
}

// The tile is on the grid's current page and shown.
bool onPage(VadIdoeraWidget* t) {
  return t && window() && window()->contents()->pageTiles().contains(t) && t->isVisible();
}

// Moves the real pointer over the middle of a widget; the X server sends the
// window the motion and Qt hovers whatever lies there. Called on every tick
// until the hover shows, it moves by a pixel each time, so that there is
// always a motion to report.
void pointAt(QWidget* w) {
  static int nudge = 0;
  nudge = 1 - nudge;
  QCursor::setPos(w->mapToGlobal(w->rect().center() + QPoint(nudge, nudge)));
}

// The innermost widget under a point of `w` (local coordinates).
QWidget* innermostAt(QWidget* w, QPoint local) {
  QWidget* c = w->childAt(local);
  return c ? c : w;
}

// Mouse events at a point of `w` as the window system delivers them: to the
// innermost widget there, passed on to its parents while none takes it.
void mouseAt(QWidget* w, QPoint local, QEvent::Type type, Qt::MouseButtons buttons) {
  QWidget* target = innermostAt(w, local);
  const QPoint global = w->mapToGlobal(local);
  QMouseEvent e(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &e);
}

void doubleClickMiddle(QWidget* w) {
  const QPoint p = w->rect().center();
  mouseAt(w, p, QEvent::MouseButtonPress, Qt::LeftButton);
  mouseAt(w, p, QEvent::MouseButtonRelease, Qt::NoButton);
  mouseAt(w, p, QEvent::MouseButtonDblClick, Qt::LeftButton);
  mouseAt(w, p, QEvent::MouseButtonRelease, Qt::NoButton);
}

// Wheel steps over the middle of `w`: to the innermost widget there, then
// to its parents until one takes them (Qt passes a sent wheel event on to
// no parent, as it does for the window system's).
void wheelAt(QWidget* w, int steps) {
  const QPoint global = w->mapToGlobal(w->rect().center());
  for (QWidget* target = innermostAt(w, w->rect().center()); target; target = target->parentWidget()) {
    QWheelEvent e(target->mapFromGlobal(global), global, QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
    if (e.isAccepted() || target->isWindow()) return;
  }
}

// F11 pressed and released where the keyboard focus is.
void pressF11() {
  QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(window());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(to, &release);
}

// The gateway's record of one camera's thing calls on `path`.
QList<QJsonObject> thingCalls(const QString& path, const QString& iotId, const QString& identifier = QString()) {
  QList<QJsonObject> out;
  for (const QJsonObject& r : cloudRequests("iot_gateway")) {
    if (r.value("path").toString() != path) continue;
    const QJsonObject params = r.value("envelope").toObject().value("params").toObject();
    if (params.value("iotId").toString() != iotId) continue;
    if (!identifier.isEmpty() && params.value("identifier").toString() != identifier) continue;
    out << r;
  }
  return out;
}

QList<QJsonObject> ptzCalls() { return thingCalls("/thing/service/invoke", kPtzCamera, "PTZActionControl"); }
QList<QJsonObject> qualityCalls() { return thingCalls("/thing/properties/set", kPlainCamera); }

// The sink's last half second: the tone `toneHz` alone (or, at 0, silence).
bool sinkPlays(Live& live, double toneHz, QString& why) {
  if (!live.sink) {
    const char* server = std::getenv("PULSE_SERVER");
    why = "no sound server of the walk's own (PULSE_SERVER)";
    if (!server || !*server) return false;
    live.sink = std::make_shared<qivtest::MonitorRecording>(server);
  }
  why = "the sink's monitor is not recorded";
  if (!live.sink->started()) return false;
  const qivtest::Heard h = qivtest::analyse(live.sink->lastWindow(), toneHz > 0 ? toneHz : 440);
  why = QString("the sink plays %1 (looking for %2)")
            .arg(QString::fromStdString(qivtest::describe(h)))
            .arg(toneHz > 0 ? QString("%1 Hz").arg(toneHz) : QString("silence"));
  return toneHz > 0 ? qivtest::toneHeard(h, toneHz) : qivtest::silent(h);
}

// The tile's visible speaker button shows the sounding speaker (`sounding`)
// or the crossed-out one: its picture is nearer to that one of the two.
bool speakerShows(VadIdoeraWidget* t, bool sounding, QString& why) {
  QPushButton* shown = nullptr;
  for (const char* name : {"sound_btn_", "mute_btn_"})
    if (auto* b = part<QPushButton>(t, name); b && b->isVisibleTo(t)) shown = b;
  if (!shown) {
    why += ", no speaker button shown";
    return false;
  }
  const QImage now = qivtest::drawnOnBlack(shown);
  const int toWaves = qivtest::pixelsApart(now, qivtest::buttonPicture(":/res/btns/tile_sound.png", shown->size()));
  const int toCrossed = qivtest::pixelsApart(now, qivtest::buttonPicture(":/res/btns/tile_mute.png", shown->size()));
  why += QString(", %1 shows a speaker %2 px from the sounding one, %3 px from the crossed-out one")
             .arg(shown->objectName())
             .arg(toWaves)
             .arg(toCrossed);
  return sounding ? toWaves < toCrossed : toCrossed < toWaves;
}

// The window, tile and bars of a tile in full screen.
bool inFullScreen(const Live& live, VadIdoeraWidget* t, QString& why) {
  MainWindow* w = window();
  const QRect screen = w->screen()->geometry();
  const QRect geo = w->geometry();
  why = QString("full screen %1, window %2,%3 %4x%5 on a %6x%7 screen, tile %8x%9 (was %10x%11), mode %12, title %13")
            .arg(t->ui()->isFullScreen())
            .arg(geo.x())
            .arg(geo.y())
            .arg(geo.width())
            .arg(geo.height())
            .arg(screen.width())
            .arg(screen.height())
            .arg(t->width())
            .arg(t->height())
            .arg(live.tile_before.width())
            .arg(live.tile_before.height())
            .arg(int(w->contents()->viewMode()))
            .arg(w->contents()->titleBar()->isVisible());
  const bool tile_fills = t->width() >= screen.width() * 9 / 10 || t->height() >= screen.height() * 9 / 10;
  return t->ui()->isFullScreen() && geo.width() == screen.width() && geo.height() >= screen.height() &&
         w->contents()->viewMode() == ViewMode_One && tile_fills && t->width() > live.tile_before.width() &&
         !w->contents()->titleBar()->isVisible() && onPage(t) && !part(t, "full_screen_btn_")->isVisibleTo(t) &&
         part(t, "normal_screen_btn_")->isVisibleTo(t);
}

// The grid places a tile at its margin, its 3-pixel spacing falling to its
// right and below, and rounds the picture to 16:9 in steps of 16 x 9: a
// full-screen tile is centred to within a few pixels.
constexpr int kOffCentre = 8;

// The full-screen tile lies whole on the screen, centred on it (not offset
// or cut off at a side), its view in its lower part.
bool centredOnScreen(VadIdoeraWidget* t, QString& why) {
  const QRect screen = window()->screen()->geometry();
  const QRect tile(t->mapToGlobal(QPoint(0, 0)), t->size());
  const QRect view = t->viewer() ? QRect(t->viewer()->mapToGlobal(QPoint(0, 0)), t->viewer()->size()) : QRect();
  why += QString(", tile at %1,%2 %3x%4, view at %5,%6 %7x%8 on the screen")
             .arg(tile.x())
             .arg(tile.y())
             .arg(tile.width())
             .arg(tile.height())
             .arg(view.x())
             .arg(view.y())
             .arg(view.width())
             .arg(view.height());
  auto centredAcross = [&screen](const QRect& r) {
    return screen.contains(r) && std::abs((r.left() - screen.left()) - (screen.right() - r.right())) <= kOffCentre;
  };
  // The view lies under the tile's 30-pixel top bar.
  return centredAcross(tile) && std::abs((tile.top() - screen.top()) - (screen.bottom() - tile.bottom())) <= kOffCentre &&
         !view.isEmpty() && centredAcross(view) && view.bottom() == tile.bottom();
}

// Watches where the tile stands as soon as the main window has placed it for
// full screen: the window takes the tile's request queued, and this observer,
// queued after it, runs next, before a layout or a paint comes round. The
// tile must then already fill the window, centred (not at the place the
// bars' layouts are about to move its container from).
void watchPlacement(const std::shared_ptr<Live>& live, VadIdoeraWidget* t) {
  live->placed_at_once.clear();
  live->placed_centred = false;
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      t, &VadIdoeraWidget::enterFullscreen, t,
      [live, t, connection] {
        QObject::disconnect(*connection);
        const QRect win = window()->rect();
        const QRect tile(t->mapTo(window(), QPoint(0, 0)), t->size());
        live->placed_at_once = QString("tile at %1,%2 %3x%4 in a %5x%6 window")
                                   .arg(tile.x())
                                   .arg(tile.y())
                                   .arg(tile.width())
                                   .arg(tile.height())
                                   .arg(win.width())
                                   .arg(win.height());
        live->placed_centred = win.contains(tile) && tile.width() >= win.width() * 9 / 10 &&
                               std::abs(tile.left() - (win.right() - tile.right())) <= kOffCentre &&
                               std::abs(tile.top() - (win.bottom() - tile.bottom())) <= kOffCentre;
      },
      Qt::QueuedConnection);
}

// The screen shows the camera's picture where the view lies: a picture over
// the view's whole area, and at its left corners (the picture's name and
// time labels) rather than the window's background a displaced view leaves.
bool screenShowsView(const QImage& shot, QString& why) {
  VadIdoeraWidget* t = plain();
  if (!t || !t->viewer() || !t->viewer()->isVisible()) {
    why = "no visible view";
    return false;
  }
  const QRect view = areaIn(window(), t->viewer());
  if (!variedPicture(shot.copy(view), why)) return false;
  const QRect corners[] = {QRect(view.topLeft(), QSize(100, 60)),
                           QRect(view.bottomLeft() - QPoint(0, 59), QSize(100, 60))};
  for (const QRect& c : corners) {
    const ::testing::AssertionResult drawn = qivtest::notUniform(shot, c);
    if (!drawn) {
      why += QString(", at the view's corner: ") + drawn.message();
      return false;
    }
  }
  return true;
}

// Back in the grid as before: the window's place and size, the view mode and
// the tile's place.
bool backFromFullScreen(const Live& live, VadIdoeraWidget* t, QString& why) {
  MainWindow* w = window();
  const QRect geo = w->geometry();
  why = QString("full screen %1, window %2,%3 %4x%5 (was %6,%7 %8x%9), tile at %10,%11 %12x%13, mode %14 (was %15)")
            .arg(t->ui()->isFullScreen())
            .arg(geo.x())
            .arg(geo.y())
            .arg(geo.width())
            .arg(geo.height())
            .arg(live.window_before.x())
            .arg(live.window_before.y())
            .arg(live.window_before.width())
            .arg(live.window_before.height())
            .arg(t->x())
            .arg(t->y())
            .arg(t->width())
            .arg(t->height())
            .arg(int(w->contents()->viewMode()))
            .arg(live.mode_before);
  return !t->ui()->isFullScreen() && geo == live.window_before && t->geometry() == live.tile_before &&
         int(w->contents()->viewMode()) == live.mode_before && w->contents()->titleBar()->isVisible() && onPage(t) &&
         part(t, "full_screen_btn_")->isVisibleTo(t) && !part(t, "normal_screen_btn_")->isVisibleTo(t);
}

// The pointer over the plain camera's tile, which then counts as hovered.
bool hoverPlain(QString& why) {
  VadIdoeraWidget* t = plain();
  if (!onPage(t)) {
    why = "the plain camera is not on the page";
    return false;
  }
  pointAt(t);
  why = "the plain camera's tile is not hovered";
  return t->ui()->isHovered();
}

// Full screen by one of three means, then back by the same means.
void addFullScreen(Steps& s, const std::shared_ptr<Live>& live, const QString& name,
                   const std::function<void(VadIdoeraWidget*)>& enter,
                   const std::function<void(VadIdoeraWidget*)>& leave) {
  s.push_back({name, 15000,
               [live, name, enter](QString& why) {
                 VadIdoeraWidget* t = plain();
                 if (!live->done.contains(name)) {
                   if (!flowing(t, "plain camera", why) || !hoverPlain(why)) return false;
                   live->done.insert(name);
                   live->window_before = window()->geometry();
                   live->tile_before = t->geometry();
                   live->mode_before = int(window()->contents()->viewMode());
                   watchPlacement(live, t);
                   enter(t);
                 }
                 if (!inFullScreen(*live, t, why) || !showsPicture(t, why) || !centredOnScreen(t, why)) return false;
                 why += ", placed at once: " + live->placed_at_once;
                 return live->placed_centred;
               },
               [] { return static_cast<QWidget*>(window()); }, true, &screenShowsView});
  s.push_back({name + "-back", 15000,
               [live, name, leave](QString& why) {
                 VadIdoeraWidget* t = plain();
                 if (live->once(name + "-back")) leave(t);
                 return backFromFullScreen(*live, t, why) && showsPicture(t, why);
               },
               {}});
}

}  // namespace

Steps liveStepsA() {
  auto live = std::make_shared<Live>();
  Steps s;

  // All Rooms in nine tiles: the plain and the pan-tilt camera side by side.
  s.push_back({"live-all-rooms", 15000,
               [live](QString& why) {
                 MainWindowUI* ui = window()->contents();
                 if (live->once("all")) {
                   live->room_before = ui->roomBar()->currentButton();
                   live->view_mode_before = int(ui->viewMode());
                   if (ui->roomBar()->allButton()) clickLater(ui->roomBar()->allButton());
                   QTimer::singleShot(0, ui->picker(), [ui] { ui->picker()->setCurrentIndex(ViewMode_Nine - 1, true); });
                 }
                 why = QString("view mode %1, plain on the page %2, pan-tilt on the page %3")
                           .arg(int(ui->viewMode()))
                           .arg(onPage(plain()))
                           .arg(onPage(ptz()));
                 return ui->roomBar()->currentButton() == ui->roomBar()->allButton() &&
                        ui->viewMode() == ViewMode_Nine && onPage(plain()) && onPage(ptz());
               },
               {}});
  s.push_back({"live-second-playing", 30000,
               [live](QString& why) {
                 VadIdoeraWidget* t = ptz();
                 if (t && t->ui() && t->ui()->status() == UI::Stopped && live->once("play ptz"))
                   clickLater(part<QPushButton>(t, "play_btn_"));
                 QString plain_why;
                 const bool b_plays = flowing(t, "pan-tilt camera", why);
                 const bool a_plays = flowing(plain(), "plain camera", plain_why);
                 why += "; " + plain_why;
                 return a_plays && b_plays;
               },
               {}});

  // Sound off on both: the sink is silent, both speakers crossed out. Then
  // sound on the plain camera, then on the pan-tilt one: each time only the
  // sounding tile's tone is heard (its stream handle is the one the window's
  // sound plays) and its speaker shows sound on.
  s.push_back({"sound-none", 15000,
               [live](QString& why) {
                 if (!sinkPlays(*live, 0, why)) return false;
                 return speakerShows(plain(), false, why) && speakerShows(ptz(), false, why);
               },
               {}});
  s.push_back({"sound-a", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 if (live->once("sound a")) clickLater(part<QPushButton>(a, "sound_btn_"));
                 const long handle = driverOf(a) ? driverOf(a)->realtimeHandle() : 0;
                 why = QString("sound handle %1, the plain camera's stream %2, sounding tile %3")
                           .arg(cur_sound_handle_.load())
                           .arg(handle)
                           .arg(UI::s_audio_playing_widget_ == a->ui() ? "plain" : "other");
                 if (!(handle > 0 && cur_sound_handle_ == handle && UI::s_audio_playing_widget_ == a->ui() &&
                       a->ui()->isSoundOn()))
                   return false;
                 return sinkPlays(*live, kPlainToneHz, why) && speakerShows(a, true, why) &&
                        speakerShows(ptz(), false, why);
               },
               {}});
  s.push_back({"sound-b", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 VadIdoeraWidget* b = ptz();
                 if (live->once("sound b")) clickLater(part<QPushButton>(b, "sound_btn_"));
                 const long ha = driverOf(a) ? driverOf(a)->realtimeHandle() : 0;
                 const long hb = driverOf(b) ? driverOf(b)->realtimeHandle() : 0;
                 // The plain camera's button shows its sound off again.
                 const bool a_off = !a->ui()->isSoundOn() && !part(a, "sound_btn_")->isHidden() &&
                                    part(a, "mute_btn_")->isHidden();
                 const bool b_on =
                     b->ui()->isSoundOn() && part(b, "sound_btn_")->isHidden() && !part(b, "mute_btn_")->isHidden();
                 why = QString("sound handle %1, streams: plain %2, pan-tilt %3; plain off %4, pan-tilt on %5")
                           .arg(cur_sound_handle_.load())
                           .arg(ha)
                           .arg(hb)
                           .arg(a_off)
                           .arg(b_on);
                 if (!(hb > 0 && hb != ha && cur_sound_handle_ == hb && UI::s_audio_playing_widget_ == b->ui() &&
                       a_off && b_on))
                   return false;
                 if (!sinkPlays(*live, kPtzToneHz, why) || !speakerShows(b, true, why) ||
                     !speakerShows(a, false, why))
                   return false;
                 // Both pictures in the screenshot.
                 return showsPicture(a, why) && showsPicture(b, why);
               },
               {}});
  s.push_back({"sound-muted", 15000,
               [live](QString& why) {
                 VadIdoeraWidget* b = ptz();
                 if (live->once("mute b")) clickLater(part<QPushButton>(b, "mute_btn_"));
                 why = QString("pan-tilt sound on %1, sound handle %2").arg(b->ui()->isSoundOn()).arg(cur_sound_handle_.load());
                 if (b->ui()->isSoundOn()) return false;
                 return sinkPlays(*live, 0, why) && speakerShows(b, false, why) && speakerShows(plain(), false, why);
               },
               {}});

  // The pan-tilt pad: an arrow held repeats the move command at the gateway;
  // released, the commands stop.
  s.push_back({"ptz-hold", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* b = ptz();
                 auto* pad = b->findChild<MotorControlWidget*>();
                 if (!pad) {
                   why = "the pan-tilt camera's tile has no pad";
                   return false;
                 }
                 auto* right = pad->findChild<QPushButton*>("yuntai_right_btn");
                 if (!live->done.contains("press")) {
                   // The pad shows while the pointer is over the playing tile.
                   pointAt(b);
                   why = QString("the pad is not shown (tile hovered %1)").arg(b->ui()->isHovered());
                   if (!pad->isVisible() || !right) return false;
                   live->done.insert("press");
                   live->ptz_before = ptzCalls().size();
                   auto emitted = live->emitted;
                   QObject::connect(b->ui(), &UI::motorDirectionTiggered, b, [emitted](int) { ++*emitted; });
                   mouseAt(right, right->rect().center(), QEvent::MouseButtonPress, Qt::LeftButton);
                 }
                 const int calls = ptzCalls().size() - live->ptz_before;
                 why = QString("%1 move commands at the gateway while held, %2 sent").arg(calls).arg(*live->emitted);
                 return right->isDown() && calls >= kHeldCommands;
               },
               {}});
  s.push_back({"ptz-release", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* b = ptz();
                 auto* right = b->findChild<MotorControlWidget*>()->findChild<QPushButton*>("yuntai_right_btn");
                 if (live->once("release")) {
                   mouseAt(right, right->rect().center(), QEvent::MouseButtonRelease, Qt::NoButton);
                   live->emitted_at_release = *live->emitted;
                 }
                 const QList<QJsonObject> all = ptzCalls();
                 const int calls = all.size() - live->ptz_before;
                 why = QString("%1 move commands at the gateway, %2 sent, %3 when released")
                           .arg(calls)
                           .arg(*live->emitted)
                           .arg(live->emitted_at_release);
                 if (right->isDown() || *live->emitted != live->emitted_at_release) return false;
                 for (int i = live->ptz_before; i < all.size(); ++i) {
                   const QJsonObject args = all[i].value("envelope").toObject().value("params").toObject().value("args").toObject();
                   if (all[i].contains("refused") || args.value("ActionType").toInt(-1) != 1 ||
                       args.value("Step").toInt(-1) != 1) {
                     why = "a move command was not a step right, or was refused";
                     return false;
                   }
                 }
                 // Every command sent arrived, and no more come.
                 if (calls != *live->emitted) return false;
                 if (calls != live->ptz_quiet_count) {
                   live->ptz_quiet_count = calls;
                   live->ptz_quiet.start();
                 }
                 return live->ptz_quiet.elapsed() >= kStoppedForMs;
               },
               {}});
  s.push_back({"live-second-stopped", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* b = ptz();
                 if (live->once("stop ptz")) {
                   live->sink.reset();
                   clickLater(part<QPushButton>(b, "stop_play_btn_"));
                 }
                 why = QString("pan-tilt tile status %1, sound handle %2")
                           .arg(b->ui()->status())
                           .arg(cur_sound_handle_.load());
                 return b->ui()->status() == UI::Stopped && cur_sound_handle_ == -1 && !UI::s_audio_playing_widget_;
               },
               {}});
  s.push_back({"live-rooms-back", 15000,
               [live](QString& why) {
                 MainWindowUI* ui = window()->contents();
                 if (live->once("rooms back")) {
                   QPointer<QToolButton> room = live->room_before;
                   if (room && room != ui->roomBar()->currentButton()) clickLater(room.data());
                   const int index = live->view_mode_before - 1;
                   if (index >= 0)
                     QTimer::singleShot(0, ui->picker(), [ui, index] { ui->picker()->setCurrentIndex(index, true); });
                 }
                 why = QString("room %1, view mode %2 (were %3, %4)")
                           .arg(ui->roomBar()->currentButton() ? ui->roomBar()->currentButton()->toolTip() : "none")
                           .arg(int(ui->viewMode()))
                           .arg(live->room_before ? live->room_before->toolTip() : "none")
                           .arg(live->view_mode_before);
                 if (ui->roomBar()->currentButton() != live->room_before.data() ||
                     int(ui->viewMode()) != live->view_mode_before)
                   return false;
                 QString flow;
                 const bool ok = onPage(plain()) && flowing(plain(), "plain camera", flow);
                 why += ", " + flow;
                 return ok;
               },
               {}});

  // A quality from the tile's picker: the camera's property is set at the
  // gateway and the picture goes on.
  s.push_back({"quality-menu", 10000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 auto* picker = part<VideoSolutionCombobox>(a, "quality_cbx_");
                 if (!picker) {
                   why = "no quality picker";
                   return false;
                 }
                 if (live->once("open quality")) {
                   live->quality_before = picker->getQuality();
                   live->quality_calls_before = qualityCalls().size();
                   pointAt(a);
                   clickLater(picker);
                 }
                 why = QString("quality %1, menu shown %2").arg(live->quality_before).arg(picker->menu()->isVisible());
                 return live->quality_before == 1 && picker->menu()->isVisible();
               },
               [] { return static_cast<QWidget*>(part<VideoSolutionCombobox>(plain(), "quality_cbx_")->menu()); }});
  s.push_back({"quality", 20000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 auto* picker = part<VideoSolutionCombobox>(a, "quality_cbx_");
                 if (live->once("pick quality")) {
                   QMenu* menu = picker->menu();
                   QAction* hd = picker->items().value(picker->q2i(kPickedQuality));
                   const QPoint at = menu->actionGeometry(hd).center();
                   mouseAt(menu, at, QEvent::MouseButtonPress, Qt::LeftButton);
                   mouseAt(menu, at, QEvent::MouseButtonRelease, Qt::NoButton);
                 }
                 const QList<QJsonObject> calls = qualityCalls();
                 bool at_gateway = false;
                 for (int i = live->quality_calls_before; i < calls.size(); ++i) {
                   const QJsonObject items =
                       calls[i].value("envelope").toObject().value("params").toObject().value("items").toObject();
                   at_gateway = at_gateway || (!calls[i].contains("refused") &&
                                               items.value("StreamVideoQuality").toInt(-1) == kPickedQuality);
                 }
                 const int stored = QivUserConfig::getInstance()->getIntValue(kPlainCamera, "quality", -1);
                 QString flow;
                 const bool plays = flowing(a, "plain camera", flow);
                 auto* speed = part<QLabel>(a, "speed_label_");
                 why = QString("picker %1, stored %2, at the gateway %3, menu shown %4, %5, speed %6")
                           .arg(picker->getQuality())
                           .arg(stored)
                           .arg(at_gateway)
                           .arg(picker->menu()->isVisible())
                           .arg(flow)
                           .arg(speed ? speed->text() : "none");
                 return picker->getQuality() == kPickedQuality && stored == kPickedQuality && at_gateway &&
                        !picker->menu()->isVisible() && plays && speed && speed->text() != "0KB/S" &&
                        showsPicture(a, why);
               },
               {}});

  // Full screen and back: by the tile's button, by a double click on the
  // picture and by F11.
  addFullScreen(
      s, live, "full-screen-button",
      [](VadIdoeraWidget* t) { clickLater(part<QPushButton>(t, "full_screen_btn_")); },
      [](VadIdoeraWidget* t) { clickLater(part<QPushButton>(t, "normal_screen_btn_")); });
  addFullScreen(
      s, live, "full-screen-double-click", [](VadIdoeraWidget* t) { doubleClickMiddle(t); },
      [](VadIdoeraWidget* t) { doubleClickMiddle(t); });
  addFullScreen(
      s, live, "full-screen-f11", [](VadIdoeraWidget*) { pressF11(); }, [](VadIdoeraWidget*) { pressF11(); });

  // The zoom switch, then the wheel over the picture: the surface grows one
  // step about the pointer; the wheel back and the switch off.
  s.push_back({"zoom", 10000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 VideoSurface* surface = a->ui()->videoSurface();
                 auto* zoom = window()->findChild<QPushButton*>("QPushButtonZoom");
                 if (!zoom) {
                   why = "no zoom switch";
                   return false;
                 }
                 if (live->once("zoom on")) {
                   live->surface_before = surface->size();
                   clickLater(zoom);
                 }
                 why = QString("zoom switch %1").arg(MainWindowCanZoom);
                 if (!MainWindowCanZoom || !zoom->isChecked()) return false;
                 if (!hoverPlain(why)) return false;
                 if (live->once("wheel up")) wheelAt(a->viewer(), 1);
                 why = QString("zoom level %1, surface %2x%3 (was %4x%5), view %6x%7")
                           .arg(surface->level())
                           .arg(surface->width())
                           .arg(surface->height())
                           .arg(live->surface_before.width())
                           .arg(live->surface_before.height())
                           .arg(a->viewer()->width())
                           .arg(a->viewer()->height());
                 const QSize grown = live->surface_before * 13 / 10;
                 return surface->level() == 1 && surface->width() >= grown.width() &&
                        surface->height() >= grown.height() && a->viewer()->width() >= grown.width() &&
                        showsPicture(a, why);
               },
               {}});
  s.push_back({"zoom-back", 10000,
               [live](QString& why) {
                 VadIdoeraWidget* a = plain();
                 VideoSurface* surface = a->ui()->videoSurface();
                 auto* zoom = window()->findChild<QPushButton*>("QPushButtonZoom");
                 if (live->once("wheel down")) wheelAt(a->viewer(), -1);
                 why = QString("zoom level %1, surface %2x%3 (was %4x%5)")
                           .arg(surface->level())
                           .arg(surface->width())
                           .arg(surface->height())
                           .arg(live->surface_before.width())
                           .arg(live->surface_before.height());
                 if (surface->level() != 0 || surface->size() != live->surface_before) return false;
                 if (live->once("zoom off")) clickLater(zoom);
                 why += QString(", zoom switch %1").arg(MainWindowCanZoom);
                 return !MainWindowCanZoom && !zoom->isChecked();
               },
               {}});

  // As the later groups expect it: the plain camera playing live, not in full
  // screen, not zoomed; the pointer off the window.
  s.push_back({"live-left", 10000,
               [](QString& why) {
                 VadIdoeraWidget* a = plain();
                 MainWindow* w = window();
                 const QRect screen = w->screen()->geometry();
                 const QRect frame = w->frameGeometry();
                 for (const QPoint& p : {screen.bottomRight(), screen.bottomLeft(), screen.topRight(), screen.topLeft()})
                   if (!frame.contains(p)) {
                     QCursor::setPos(p);
                     break;
                   }
                 if (!flowing(a, "plain camera", why)) return false;
                 why = QString("full screen %1, zoom level %2, zoom switch %3")
                           .arg(a->ui()->isFullScreen())
                           .arg(a->ui()->videoSurface()->level())
                           .arg(MainWindowCanZoom);
                 return onPage(a) && !a->ui()->isFullScreen() && a->ui()->videoSurface()->level() == 0 &&
                        !MainWindowCanZoom && a->cameraClient()->getStartTime() == 0;
               },
               {}});
  return s;
}

// Start B: the plain camera's quality is the one start A picked.
Steps liveStepsB() {
  Steps s;
  s.push_back({"quality-kept", 20000,
               [](QString& why) {
                 const int stored = QivUserConfig::getInstance()->getIntValue(kPlainCamera, "quality", -1);
                 VadIdoeraWidget* a = plain();
                 auto* picker = part<VideoSolutionCombobox>(a, "quality_cbx_");
                 why = QString("stored quality %1, picker %2")
                           .arg(stored)
                           .arg(picker ? QString::number(picker->getQuality()) : "not built");
                 return stored == kPickedQuality && picker && picker->getQuality() == kPickedQuality;
               },
               {}});
  return s;
}

}  // namespace walk
