// The event history of both camera families, opened from a tile's event
// button. The dialogs are modal: the steps after the opening one run in the
// dialog's own event loop.
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QHoverEvent>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "QIVWidgets/PhotoSnapshot.h"
#include "QIVWidgets/QIVCalendarWidget.h"
#include "QIVWidgets/QivNavigateBar.h"
#include "WalkSteps.h"
#include "camera/CMyViewerGl.h"
#include "core/ClientContext.h"
#include "events/HouseKeepingWidgetQivora.h"
#include "events/HouseKeepingWidgetZan.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace walk {

namespace {

// The demo's camera whose events the vendor cloud keeps, named "Back yard".
constexpr char kVendorCamera[] = "demo-cam-7";

template <class Dialog>
Dialog* visibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<Dialog*>(w))
      if (d->isVisible()) return d;
  return nullptr;
}

void hover(QWidget* w, bool in) {
  QHoverEvent e(in ? QEvent::HoverEnter : QEvent::HoverLeave, QPointF(20, 20), QPointF(-1, -1));
  QCoreApplication::sendEvent(w, &e);
}

// Clicks the tile's event button once; true when the dialog shows. A
// playing tile offers the button under the pointer (the camera's event
// history needs no newer program): the button must show there first.
template <class Dialog>
bool openEvents(const char* did, bool& pressed, QPointer<QDialog>& dialog, QString& why) {
  VadIdoeraWidget* t = tileOf(did);
  auto* button = t ? t->findChild<QPushButton*>("house_keeping_btn_") : nullptr;
  QWidget* root = t && t->ui() ? t->ui()->root() : nullptr;
  if (!button || !root || !t->ui()) {
    why = QString("no event button on the tile of %1").arg(did);
    return false;
  }
  if (!pressed) {
    if (t->ui()->status() == VadIdoeraWidgetUI::Playing) {
      hover(root, true);
      if (!button->isVisible()) {
        why = "the event button does not show under the pointer";
        return false;
      }
    }
    pressed = true;
    postClick(button);
  }
  Dialog* d = visibleDialog<Dialog>();
  why = "no event dialog";
  if (!d) return false;
  hover(root, false);
  dialog = d;
  return true;
}

// The dialog's list: rows, selection, and whether every row has a
// thumbnail (the picture of its event, not the stand-in icon of a row
// without one).
QListWidget* eventList(QDialog* d) { return d ? d->findChild<QListWidget*>("m_lwEvent_") : nullptr; }

bool rowsHaveThumbnails(QListWidget* list, QString& why) {
  const QSize size(128, 72);
  const QImage standIn = QIcon(":/res/imgs/house_keeping_alarm.png").pixmap(size).toImage();
  for (int i = 0; i < list->count(); ++i) {
    const QImage thumb = list->item(i)->icon().pixmap(size).toImage();
    if (thumb.isNull() || thumb.convertToFormat(standIn.format()) == standIn) {
      why = QString("row %1 has no thumbnail").arg(i);
      return false;
    }
  }
  return true;
}

// The picture a GL view shows varies (a test pattern, not one colour). Read
// from the view's own framebuffer: a grab draws the picture the view holds
// without taking the stream's next one.
bool showsPicture(CMyViewerGl* view, QString& why) {
  if (!view->isVisible()) {
    why = "the view is hidden";
    return false;
  }
  const QImage img = view->grabFramebuffer();
  if (img.isNull()) {
    why = "no framebuffer";
    return false;
  }
  return variedPicture(img, why);
}

// Closes the dialog by its title bar's button once; true when it is gone.
bool closeEvents(bool& pressed, const QPointer<QDialog>& dialog, QString& why) {
  if (!dialog) return true;
  if (!pressed) {
    auto* close = dialog->findChild<QPushButton*>("close_btn_");
    why = "no close button on the event dialog";
    if (!close) return false;
    pressed = true;
    postClick(close);
  }
  why = "the event dialog is still there";
  return false;
}

struct State {
  QPointer<QDialog> dialog;
  bool opened = false, closed = false, vendorOpened = false, vendorClosed = false, downloading = false;
  bool calendarAsked = false, yesterdayAsked = false;
  int replays = 0;
  // The grid as it was before the vendor camera was brought into view.
  QPointer<QToolButton> roomBefore;
  int pageBefore = 0;
  bool roomChanged = false, paged = false, restored = false;
  // The vendor video's furthest slider position.
  bool watching = false;
  int furthest = 0;
};

// Shows the page (of All Rooms, when the room shown lacks it) that holds a
// camera's tile, as a user pages to it; true once the tile is visible.
bool bringIntoView(const char* did, State& st, QString& why) {
  MainWindowUI* ui = window()->contents();
  VadIdoeraWidget* t = tileOf(did);
  if (!t || !ui->roomBar() || !ui->navigator()) {
    why = "no grid";
    return false;
  }
  if (t->isVisible() && t->ui()) return true;
  if (!st.roomBefore && !st.paged) {
    st.roomBefore = ui->roomBar()->currentButton();
    st.pageBefore = ui->getCurrentPage() + 1;
  }
  const int index = ui->shownTiles().indexOf(t);
  if (index < 0 && !st.roomChanged) {
    st.roomChanged = true;
    ui->roomBar()->allButton()->click();
  } else if (index >= 0 && !st.paged) {
    st.paged = true;
    ui->navigator()->select(index / ui->getCountPerPage() + 1, true);
  }
  why = QString("the tile of %1 is not in view (shown at %2)").arg(did).arg(index);
  return false;
}

// Back to the room and page shown before.
bool restoreView(State& st, QString& why) {
  MainWindowUI* ui = window()->contents();
  if (!st.restored) {
    st.restored = true;
    if (st.roomChanged && st.roomBefore) st.roomBefore->click();
    if (st.paged || st.roomChanged) ui->navigator()->select(st.pageBefore, true);
  }
  VadIdoeraWidget* t = tileOf(kPlainCamera);
  why = "the plain camera's tile is not in view again";
  return t && t->isVisible();
}

}  // namespace

Steps eventStepsA() {
  auto st = std::make_shared<State>();
  auto dialogShot = [st]() -> QWidget* { return st->dialog.data(); };
  Steps s;

  // A camera of the IoT platform: today's events with their pictures, the
  // newest first and chosen, and its cloud recording playing.
  s.push_back({"events-open", 20000,
               [st](QString& why) { return openEvents<HouseKeepingWidgetZan>(kPlainCamera, st->opened, st->dialog, why); },
               dialogShot});
  s.push_back({"events-list", 30000,
               [st](QString& why) {
                 QListWidget* list = eventList(st->dialog);
                 if (!list) {
                   why = "no event list";
                   return false;
                 }
                 QStringList times;
                 for (int i = 0; i < list->count(); ++i) times << list->item(i)->text().section("\r\n", 0, 0);
                 why = QString("rows %1, current %2: %3").arg(list->count()).arg(list->currentRow()).arg(times.join(' '));
                 // The demo's eight events of today, none of yesterday.
                 if (list->count() != 8 || list->currentRow() != 0) return false;
                 for (int i = 1; i < times.size(); ++i)
                   if (!(times[i - 1] > times[i])) return false;
                 return rowsHaveThumbnails(list, why);
               },
               dialogShot});
  s.push_back({"events-video", 30000,
               [st](QString& why) {
                 auto* view = st->dialog ? st->dialog->findChild<CMyViewerGl*>() : nullptr;
                 auto* slider = st->dialog ? st->dialog->findChild<QSlider*>("hk_playing_slider_") : nullptr;
                 auto* play = st->dialog ? st->dialog->findChild<QPushButton*>("hk_playing_start_play_btn_") : nullptr;
                 if (!view || !view->isVisible() || !slider || !play) {
                   why = "the cloud video is not showing";
                   return false;
                 }
                 if (!showsPicture(view, why)) {
                   // The three-second clip may end between two looks on a
                   // loaded machine: the user plays it again.
                   if (!play->isHidden() && st->replays < 3) {
                     ++st->replays;
                     postClick(play);
                   }
                   return false;
                 }
                 why += QString(", slider %1 of %2").arg(slider->value()).arg(slider->maximum());
                 return slider->maximum() > 0;
               },
               dialogShot});
  // Yesterday's events, chosen on the calendar.
  s.push_back({"events-calendar", 10000,
               [st](QString& why) {
                 auto* date = st->dialog ? st->dialog->findChild<QPushButton*>("pBtn_event_Date_") : nullptr;
                 auto* calendar = st->dialog ? st->dialog->findChild<QIVCalendarWidget*>() : nullptr;
                 why = "no calendar";
                 if (!date || !calendar) return false;
                 if (!st->calendarAsked) {
                   st->calendarAsked = true;
                   postClick(date);
                 }
                 return calendar->isVisible();
               },
               dialogShot});
  s.push_back({"events-yesterday", 30000,
               [st](QString& why) {
                 auto* date = st->dialog ? st->dialog->findChild<QPushButton*>("pBtn_event_Date_") : nullptr;
                 auto* calendar = st->dialog ? st->dialog->findChild<QIVCalendarWidget*>() : nullptr;
                 QListWidget* list = eventList(st->dialog);
                 why = "no calendar";
                 if (!date || !calendar || !list) return false;
                 const QDate yesterday = QDate::currentDate().addDays(-1);
                 if (!st->yesterdayAsked) {
                   st->yesterdayAsked = true;
                   QPointer<QIVCalendarWidget> c(calendar);
                   QTimer::singleShot(0, calendar, [c, yesterday] {
                     if (c) Q_EMIT c->clicked(yesterday);
                   });
                 }
                 why = QString("date %1, rows %2, current %3").arg(date->text()).arg(list->count()).arg(list->currentRow());
                 if (date->text() != yesterday.toString("MM/dd") || list->count() != 8 || list->currentRow() != 0)
                   return false;
                 return rowsHaveThumbnails(list, why);
               },
               dialogShot});
  s.push_back({"events-close", 20000, [st](QString& why) { return closeEvents(st->closed, st->dialog, why); }, {}});

  // The camera whose events the vendor cloud keeps: today's sessions, the
  // newest (three segments) plays segment by segment and is saved as one
  // .mov in the storage folder.
  s.push_back({"events-vendor-page", 10000, [st](QString& why) { return bringIntoView(kVendorCamera, *st, why); }, {}});
  s.push_back({"events-vendor-open", 20000,
               [st](QString& why) {
                 return openEvents<HouseKeepingWidgetQivora>(kVendorCamera, st->vendorOpened, st->dialog, why);
               },
               dialogShot});
  s.push_back({"events-vendor-list", 30000,
               [st](QString& why) {
                 QListWidget* list = eventList(st->dialog);
                 if (!list) {
                   why = "no event list";
                   return false;
                 }
                 why = QString("rows %1, current %2").arg(list->count()).arg(list->currentRow());
                 // The demo's three sessions of today.
                 if (list->count() != 3 || list->currentRow() != 0) return false;
                 return rowsHaveThumbnails(list, why);
               },
               dialogShot});
  s.push_back({"events-vendor-play", 40000,
               [st](QString& why) {
                 auto* pause = st->dialog ? st->dialog->findChild<QPushButton*>("hk_playing_stop_play_btn_") : nullptr;
                 auto* slider = st->dialog ? st->dialog->findChild<QSlider*>("hk_playing_slider_") : nullptr;
                 if (!pause || !slider) {
                   why = "no playback controls";
                   return false;
                 }
                 // Every position is seen, however seldom a loaded machine ticks.
                 if (!st->watching) {
                   st->watching = true;
                   QObject::connect(slider, &QSlider::valueChanged, slider,
                                    [st](int v) { st->furthest = std::max(st->furthest, v); });
                 }
                 why = QString("pause button shown %1, slider %2 of %3, furthest %4")
                           .arg(!pause->isHidden())
                           .arg(slider->value())
                           .arg(slider->maximum())
                           .arg(st->furthest);
                 // Past the first one-second segment.
                 return slider->maximum() == 3000 && std::max(st->furthest, slider->value()) > 1000;
               },
               dialogShot, true});
  s.push_back({"events-vendor-download", 60000,
               [st](QString& why) {
                 if (!st->dialog) {
                   why = "the dialog is gone";
                   return false;
                 }
                 if (!st->downloading) {
                   auto* download = st->dialog->findChild<QPushButton*>("hk_playing_download_btn_");
                   why = "no download button";
                   if (!download) return false;
                   st->downloading = true;
                   postClick(download);
                 }
                 // The toast of the save, then the file.
                 QString toast;
                 for (PhotoSnapshot* t : st->dialog->findChildren<PhotoSnapshot*>())
                   for (QLabel* l : t->findChildren<QLabel*>())
                     if (l->objectName() == "QLabelName") toast = l->text();
                 const QDir storage(ClientContext::getFileStorage());
                 const QStringList movs = storage.entryList({"Back yard *.mov"}, QDir::Files);
                 why = QString("toast '%1', %2 .mov files in %3").arg(toast).arg(movs.size()).arg(storage.path());
                 if (toast != QCoreApplication::translate("HouseKeepingWidgetQivora", "QLabelSavedTo") ||
                     movs.size() != 1)
                   return false;
                 // The parent reads it with ffprobe once the program is gone.
                 report("mov " + storage.filePath(movs.first()));
                 return true;
               },
               dialogShot});
  s.push_back({"events-vendor-close", 20000,
               [st](QString& why) { return closeEvents(st->vendorClosed, st->dialog, why); },
               {}});
  s.push_back({"events-grid-back", 10000, [st](QString& why) { return restoreView(*st, why); }, {}});
  return s;
}

}  // namespace walk
