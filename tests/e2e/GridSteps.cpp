// The camera grid: the 1, 4, 6 and 9 view modes through the view-mode
// picker, pages padded with empty places, page switching, the rooms, and the
// tile pages of the offline, shared and asleep demo cameras (the asleep one
// is woken). Start A ends in the "Living room" in nine-view mode; start B
// finds both as left.
#include <QApplication>
#include <QEvent>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "WalkSteps.h"
#include "shell/GridGeometry.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "shell/ViewModeWidget.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace walk {

namespace {

constexpr char kOfflineCamera[] = "demo-cam-2";
constexpr char kSharedCamera[] = "demo-cam-3";
constexpr char kAsleepCamera[] = "demo-cam-6";
constexpr char kChosenRoom[] = "Living room";  // holds the plain camera

MainWindowUI* grid() { return window()->contents(); }

// Clicks a tool button outside the tick (room buttons find their sender).
void postToolClick(QToolButton* b) {
  QTimer::singleShot(0, b, [b] { b->click(); });
}

QStringList didsOf(const QList<VadIdoeraWidget*>& tiles) {
  QStringList out;
  for (VadIdoeraWidget* t : tiles) out << t->cameraClient()->getDID();
  return out;
}

// The grid shows page `page` of `pages` with `tiles` cameras of the shown
// ones and `empty` placeholders, all visible, no other tile visible.
bool pageIs(int pages, int page, int tiles, int empty, QString& why) {
  MainWindowUI* g = grid();
  const int per = g->getCountPerPage();
  const QList<VadIdoeraWidget*> expected = g->shownTiles().mid((page - 1) * per, tiles);
  int visibleTiles = 0, visibleEmpty = 0;
  for (VadIdoeraWidget* t : g->allTiles()) visibleTiles += t->isVisible();
  for (QWidget* p : g->placeholders())
    visibleEmpty += p->isVisible() && p->objectName() == "empty_camera" && p->width() > 50 && p->height() > 50;
  why = QString("page %1 of %2, tiles [%3] (%4 visible), %5 empty places (%6 shown)")
            .arg(g->navigator()->currentPage())
            .arg(g->navigator()->pageCount())
            .arg(didsOf(g->pageTiles()).join(","))
            .arg(visibleTiles)
            .arg(g->placeholders().size())
            .arg(visibleEmpty);
  return g->navigator()->pageCount() == pages && g->navigator()->currentPage() == page &&
         g->pageTiles() == expected && expected.size() == tiles && visibleTiles == tiles &&
         g->placeholders().size() == empty && visibleEmpty == empty;
}

// Picks a view mode through the picker; the first page then looks as given.
Step viewStep(const QString& name, const char* entry, ViewMode mode, int pages, int page, int tiles, int empty,
              std::function<bool(QString&)> extra = {}) {
  auto done = std::make_shared<bool>(false);
  return Step{name, 10000,
              [=](QString& why) {
                if (!pickViewMode(done.get(), entry, mode, why)) return false;
                if (!pageIs(pages, page, tiles, empty, why)) return false;
                return !extra || extra(why);
              },
              {}};
}

// Goes to the next (or previous) page with the navigator's arrow.
Step pageStep(const QString& name, const char* arrow, int pages, int page, int tiles, int empty) {
  auto done = std::make_shared<bool>(false);
  return Step{name, 10000,
              [=](QString& why) {
                if (!*done) {
                  auto* b = grid()->navigator()->findChild<QPushButton*>(arrow);
                  if (!b) {
                    why = QString("no %1 in the navigator").arg(arrow);
                    return false;
                  }
                  *done = true;
                  postClick(b);
                }
                return pageIs(pages, page, tiles, empty, why);
              },
              {}};
}

QWidget* tileShot(const char* did) { return tileOf(did); }

bool visibleChild(QWidget* parent, const char* name) {
  auto* w = parent ? parent->findChild<QWidget*>(name) : nullptr;
  return w && w->isVisible();
}

bool gatewaySawWake() {
  for (const QJsonObject& r : cloudRequests("iot_gateway")) {
    if (r.value("path").toString() != "/thing/properties/set") continue;
    const QJsonObject params = r.value("envelope").toObject().value("params").toObject();
    if (params.value("iotId").toString() == kAsleepCamera &&
        params.value("items").toObject().value("SleepStatus").toInt(-1) == 1 && !r.contains("refused"))
      return true;
  }
  return false;
}

// Clicks a room button; true once the grid shows `dids`.
Step roomStep(const QString& name, std::function<QToolButton*()> button, QStringList dids) {
  auto done = std::make_shared<bool>(false);
  return Step{name, 10000,
              [=](QString& why) {
                RoomListBar* bar = grid()->roomBar();
                QToolButton* b = button();
                if (!b) {
                  why = "no such room entry";
                  return false;
                }
                if (!*done) {
                  *done = true;
                  postToolClick(b);
                }
                why = "shown: " + didsOf(grid()->shownTiles()).join(",");
                return bar->currentButton() == b && b->isChecked() && didsOf(grid()->shownTiles()) == dids;
              },
              {}};
}

QToolButton* namedRoom(const QString& name) {
  for (QToolButton* b : grid()->roomBar()->roomButtons())
    if (b->objectName() == name) return b;
  return nullptr;
}

const QStringList kAll{"demo-cam-1", "demo-cam-2", "demo-cam-3", "demo-cam-4",
                       "demo-cam-5", "demo-cam-6", "demo-cam-7"};
const QStringList kLivingRoom{"demo-cam-1", "demo-cam-4", "demo-cam-6"};

}  // namespace

Steps gridStepsA() {
  Steps s;
  s.push_back(viewStep("view-1", "grid_mode_1_", ViewMode_One, 7, 1, 1, 0));
  s.push_back(viewStep("view-4", "grid_mode_4_", ViewMode_Four, 2, 1, 4, 0));
  // The last page is padded with empty places.
  s.push_back(pageStep("view-4-page-2", "nav_page_down_", 2, 2, 3, 1));
  // Six-view: the first tile takes the place of four.
  s.push_back(viewStep("view-6", "grid_mode_6_", ViewMode_Six, 2, 1, 6, 0, [](QString& why) {
    const QList<VadIdoeraWidget*> t = grid()->pageTiles();
    why = QString("first tile %1x%2, second %3x%4")
              .arg(t[0]->width())
              .arg(t[0]->height())
              .arg(t[1]->width())
              .arg(t[1]->height());
    for (int i = 2; i < t.size(); ++i)
      if (t[i]->size() != t[1]->size()) return false;
    return t[0]->width() > 1.8 * t[1]->width() && t[0]->height() > 1.8 * t[1]->height();
  }));
  s.push_back(pageStep("view-6-page-2", "nav_page_down_", 2, 2, 1, 5));
  s.push_back(pageStep("view-6-page-1", "nav_page_up_", 2, 1, 6, 0));
  s.push_back(viewStep("view-9", "grid_mode_9_", ViewMode_Nine, 1, 1, 7, 2));
  // The offline camera's page; the shared camera's Shared flag (and none on
  // the account's own cameras).
  s.push_back({"tile-pages", 10000,
               [](QString& why) {
                 VadIdoeraWidget* offline = tileOf(kOfflineCamera);
                 VadIdoeraWidget* shared = tileOf(kSharedCamera);
                 VadIdoeraWidget* own = tileOf(kPlainCamera);
                 if (!offline || !offline->ui() || !shared || !shared->ui() || !own || !own->ui()) {
                   why = "tiles not built";
                   return false;
                 }
                 auto* flag = shared->findChild<QLabel*>("online_owned_flag_");
                 why = QString("offline tile status %1 (page %2), shared flag %3 '%4', own flag %5")
                           .arg(offline->ui()->status())
                           .arg(visibleChild(offline, "offline_widget_"))
                           .arg(flag && flag->isVisible())
                           .arg(flag ? flag->text() : QString())
                           .arg(visibleChild(own, "online_owned_flag_"));
                 return offline->ui()->status() == VadIdoeraWidgetUI::Offline &&
                        visibleChild(offline, "offline_widget_") && !visibleChild(offline, "play_btn_") && flag &&
                        flag->isVisible() && flag->text() == "Shared" && !visibleChild(shared, "offline_owned_flag_") &&
                        !visibleChild(own, "online_owned_flag_") && !visibleChild(offline, "offline_owned_flag_");
               },
               {}});
  // The asleep camera: a play attempt ends on its sleep page.
  auto played = std::make_shared<bool>(false);
  s.push_back({"asleep", 30000,
               [played](QString& why) {
                 VadIdoeraWidget* t = tileOf(kAsleepCamera);
                 if (!t || !t->ui()) {
                   why = "no built tile for the asleep camera";
                   return false;
                 }
                 const int st = t->ui()->status();
                 if (!*played && st == VadIdoeraWidgetUI::Stopped) {
                   auto* play = t->findChild<QPushButton*>("play_btn_");
                   if (play && play->isVisible()) {
                     *played = true;
                     postClick(play);
                   }
                 }
                 why = QString("tile status %1, played %2").arg(st).arg(*played);
                 return *played && st == VadIdoeraWidgetUI::Stopped4Sleep &&
                        visibleChild(t, "stopped_sleep_widget_") && visibleChild(t, "wake_up_btn");
               },
               [] { return tileShot(kAsleepCamera); }});
  // Waking it: the gateway is told SleepStatus 1, the tile leaves the page.
  auto woken = std::make_shared<bool>(false);
  s.push_back({"wake", 20000,
               [woken](QString& why) {
                 VadIdoeraWidget* t = tileOf(kAsleepCamera);
                 if (!*woken) {
                   auto* wake = t->findChild<QPushButton*>("wake_up_btn");
                   if (!wake) {
                     why = "no wake-up button";
                     return false;
                   }
                   *woken = true;
                   postClick(wake);
                 }
                 const bool seen = gatewaySawWake();
                 why = QString("gateway saw SleepStatus 1: %1, tile status %2").arg(seen).arg(t->ui()->status());
                 return seen && t->ui()->status() != VadIdoeraWidgetUI::Stopped4Sleep &&
                        !visibleChild(t, "stopped_sleep_widget_");
               },
               [] { return tileShot(kAsleepCamera); }});
  // The rooms filter the grid.
  s.push_back(roomStep("room-shared", [] { return grid()->roomBar()->sharedButton(); }, {kSharedCamera}));
  s.push_back(roomStep("room-default", [] { return grid()->roomBar()->defaultButton(); }, {kOfflineCamera}));
  s.push_back(roomStep("room-all", [] { return grid()->roomBar()->allButton(); }, kAll));
  // Back to what the first start showed, for the steps that follow.
  s.push_back(viewStep("view-4-again", "grid_mode_4_", ViewMode_Four, 2, 1, 4, 0));
  return s;
}

Steps gridStepsEndA() {
  Steps s;
  // What start B must find again: a room and a view mode other than the
  // defaults (all rooms, four-view).
  s.push_back(roomStep("room-chosen", [] { return namedRoom(kChosenRoom); }, kLivingRoom));
  s.push_back(viewStep("room-chosen-view-9", "grid_mode_9_", ViewMode_Nine, 1, 1, 3, 6));
  return s;
}

Steps gridStepsB() {
  Steps s;
  s.push_back({"room-kept", 15000,
               [](QString& why) {
                 RoomListBar* bar = grid()->roomBar();
                 QToolButton* current = bar ? bar->currentButton() : nullptr;
                 why = QString("room %1, view mode %2, picker index %3, shown %4")
                           .arg(current ? current->objectName() : QString("none"))
                           .arg(int(grid()->viewMode()))
                           .arg(grid()->picker()->currentIndex())
                           .arg(didsOf(grid()->shownTiles()).join(","));
                 if (!current || current != namedRoom(kChosenRoom) || !current->isChecked()) return false;
                 if (grid()->viewMode() != ViewMode_Nine || grid()->picker()->currentIndex() != ViewMode_Nine - 1)
                   return false;
                 return didsOf(grid()->shownTiles()) == kLivingRoom && pageIs(1, 1, 3, 6, why);
               },
               {}});
  return s;
}

}  // namespace walk
