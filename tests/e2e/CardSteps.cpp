// Memory-card playback of the plain camera on its timeline: the date strip
// with Live, a day from its first record, 16 times speed, back to live, and
// the end of a record, at normal speed and at 16 times, that returns the
// timeline to live by itself within a few seconds. The picture's time is
// the one the tile is given with every play information (FrameInfo), which
// the session reads from the stream's play clock.
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHoverEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <QImage>

#include <algorithm>
#include <memory>
#include <vector>

#include "QIVWidgets/Controls.h"
#include "Screenshot.h"
#include "WalkSteps.h"
#include "camera/CMyViewerGl.h"
#include "camera/VadIdoeraClient.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/TimeLineWidget.h"
#include "tile/VadIdoeraWidget.h"
#include "tile/VadIdoeraWidgetUI.h"
#include "tile/VideoPickers.h"

namespace walk {

namespace {

// The speed picker's values (x1 and x16) and what 16 times must at least
// show over the measured stretch of wall time (half of it, for a loaded
// machine).
constexpr int kSpeedX1 = 4;
constexpr int kSpeedX16 = 8;
constexpr int kMinFactor = 8;
constexpr qint64 kMeasureMs = 3000;
// From the record's last picture to the timeline back at live: the end
// comes as one stream event and returns to live at once; a tile frozen on
// the last picture (as when the end is never reported) would never return.
// Generous for a loaded machine.
constexpr qint64 kBackToLiveMs = 10000;
// How far before a record's end its playback starts: at x1 a few seconds,
// at x16 a minute of the record (about four seconds).
constexpr int kBeforeEndX1 = 6;
constexpr int kBeforeEndX16 = 64;

struct Sample {
  qint64 wallMs;
  int timestamp;
  bool playback;
};

// What the walk of this group shares between its steps.
struct Card {
  QElapsedTimer clock;
  std::vector<Sample> samples;  // play information of the camera, oldest first
  QSet<QString> done;           // actions taken once
  int dayStart = 0;             // the chosen day's first record
  int recordEnd = 0;            // end of the record played to its end
  qint64 mark = 0;              // when the step's action was taken
  std::vector<qint64> liveAsked;  // when the tile asked its session for live (start 0)
  bool sawX16 = false;          // the session played at x16 before the end
  bool connected = false;

  // Listens to the camera's play information from now on.
  void listen(VadIdoeraWidget* t) {
    if (connected) return;
    connected = true;
    clock.start();
    QObject::connect(t->cameraClient(), &VadIdoeraClient::playInfo_changed, t, [this](FrameInfo fi) {
      samples.push_back({clock.elapsed(), fi.timestamp, fi.isPlayback});
    });
    // The moment the timeline turns back to live, as the tile asks it (on
    // this thread), not when a later look of the walk sees it.
    QObject::connect(t->cameraClient(), &VadIdoeraClient::setPlayTime_s, t, [this](int start, int, int) {
      if (start == 0) liveAsked.push_back(clock.elapsed());
    });
  }
  // The first ask for live after `sinceMs`, or -1.
  qint64 liveAskedAfter(qint64 sinceMs) const {
    for (qint64 at : liveAsked)
      if (at > sinceMs) return at;
    return -1;
  }
  // Samples taken after `sinceMs`.
  std::vector<Sample> since(qint64 sinceMs) const {
    std::vector<Sample> out;
    for (const Sample& s : samples)
      if (s.wallMs > sinceMs) out.push_back(s);
    return out;
  }
};

TimeLineToolsWidget* toolsOf(VadIdoeraWidget* t) { return t && t->ui() ? t->ui()->timeLineTools() : nullptr; }

TimeDateLineWidget* stripOf(VadIdoeraWidget* t) {
  TimeLineToolsWidget* tools = toolsOf(t);
  return tools ? tools->dateStrip() : nullptr;
}

VideoPlayBackSpeedCombobox* speedOf(VadIdoeraWidget* t) {
  return t ? t->findChild<VideoPlayBackSpeedCombobox*>("playback_speed_cbx_") : nullptr;
}

// The tile's bottom bar (with the timeline) shows while the mouse is over it.
void hover(VadIdoeraWidget* t) {
  if (QWidget* root = t->findChild<QWidget*>("QWidgetRoot")) {
    QHoverEvent enter(QEvent::HoverEnter, QPointF(10, 10), QPointF(-1, -1));
    QApplication::sendEvent(root, &enter);
  }
}

// The tile's view shows a picture, not a uniform or black surface.
bool pictureShown(VadIdoeraWidget* t, QString& why) {
  if (!t->viewer() || !t->viewer()->isVisible()) {
    why = "no visible view";
    return false;
  }
  // What the tile's frame timer does: the view draws the stream's latest picture.
  t->cameraClient()->showImage();
  const QImage img = t->viewer()->grabFramebuffer();
  return variedPicture(img, why);
}

QDate localDate(int ts) { return QDateTime::fromSecsSinceEpoch(ts).date(); }

// The tile plays live at x1: the session asks for no record, the latest
// play information is live, the picker and the session are at x1 and the
// Live button is checked.
bool liveAtX1(VadIdoeraWidget* t, const Card& card, qint64 sinceMs, QString& why) {
  VadIdoeraClient* c = t->cameraClient();
  TimeDateLineWidget* strip = stripOf(t);
  const std::vector<Sample> s = card.since(sinceMs);
  why = QString("status %1, start %2, samples %3 (last playback %4), picker %5, session speed %6, checked %7 of %8")
            .arg(t->ui()->status())
            .arg(c->getStartTime())
            .arg(s.size())
            .arg(s.empty() ? -1 : int(s.back().playback))
            .arg(speedOf(t)->getPlayBack())
            .arg(c->getPlayBackSpeed())
            .arg(strip->checkedId())
            .arg(strip->buttons().size());
  // What the tile shows of it: the speed picker's "x1" and the Live button
  // checked.
  const QivDateButton* checked = strip->buttons().value(strip->checkedId());
  const QString checkedText = checked ? checked->text().trimmed() : QString();
  why += QString(", picker shows '%1', checked button '%2'").arg(speedOf(t)->text(), checkedText);
  if (!(t->ui()->status() == VadIdoeraWidgetUI::Playing && t->keyFrameReceived() && c->getStartTime() == 0 &&
        s.size() >= 2 && !s.back().playback && speedOf(t)->getPlayBack() == kSpeedX1 &&
        c->getPlayBackSpeed() == kSpeedX1 && strip->checkedId() == strip->buttons().size() - 1 &&
        speedOf(t)->text() == "x1" && checkedText == "Live"))
    return false;
  QString picture;
  const bool shown = pictureShown(t, picture);
  why += ", " + picture;
  return shown;
}

// Playback of the record that ends at `card.recordEnd`, asked for at
// `card.mark`, reached its last seconds and the timeline then went back to
// live by itself, at x1, within kBackToLiveMs of the record's last picture.
bool recordEndThenLive(VadIdoeraWidget* t, Card& card, QString& why) {
  const std::vector<Sample> got = card.since(card.mark);
  // The record's last seconds were shown, then live pictures.
  size_t endSeen = got.size();
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i].playback && got[i].timestamp >= card.recordEnd - 8 && got[i].timestamp <= card.recordEnd) endSeen = i;
  const qint64 liveAt = card.liveAskedAfter(card.mark);
  QString live;
  const bool backLive = endSeen < got.size() && liveAtX1(t, card, got[endSeen].wallMs, live);
  // (The ask may come before the last picture's information reached this
  // thread: then it came at once.)
  const qint64 toLive = endSeen < got.size() && liveAt >= 0 ? std::max<qint64>(0, liveAt - got[endSeen].wallMs) : -1;
  why = QString("record end %1, last picture seen at %2 of %3 samples, timeline at live %4 ms after it; %5")
            .arg(card.recordEnd)
            .arg(endSeen < got.size() ? got[endSeen].timestamp : 0)
            .arg(got.size())
            .arg(toLive)
            .arg(live);
  return backLive && toLive >= 0 && toLive <= kBackToLiveMs;
}

// The picture of the tile's view in the tile's screenshot is a camera
// picture.
bool shotShowsPicture(const QImage& shot, QString& why) {
  VadIdoeraWidget* t = tileOf(kPlainCamera);
  if (!t || !t->viewer() || !t->viewer()->isVisible()) {
    why = "no visible view";
    return false;
  }
  const QRect view = qivtest::areaOf(t, t->viewer(), shot);
  return variedPicture(shot.copy(view), why);
}

}  // namespace

Steps cardStepsA() {
  auto card = std::make_shared<Card>();
  auto tile = [] { return static_cast<QWidget*>(tileOf(kPlainCamera)); };
  Steps s;

  // The camera's records arrive after its live view started: a button per
  // day with records (yesterday and today among them), Live last and checked.
  s.push_back({"card-dates", 60000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 if (!strip) {
                   why = "no timeline on the plain camera's tile";
                   return false;
                 }
                 card->listen(t);
                 hover(t);
                 const QVector<QDate>& dates = strip->dates();
                 const QDate today = QDate::currentDate();
                 why = QString("%1 dates, %2 buttons, checked %3, last button '%4'")
                           .arg(dates.size())
                           .arg(strip->buttons().size())
                           .arg(strip->checkedId())
                           .arg(strip->buttons().isEmpty() ? QString() : strip->buttons().last()->text());
                 return dates.size() >= 3 && dates.contains(today) && dates.contains(today.addDays(-1)) &&
                        dates.last().isNull() && strip->buttons().size() == dates.size() &&
                        strip->buttons().last()->text().trimmed() == "Live" &&
                        strip->checkedId() == dates.size() - 1 && toolsOf(t)->isVisible();
               },
               tile});

  // Yesterday's button: playback from that day's first record on.
  s.push_back({"card-day", 30000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 const QDate day = QDate::currentDate().addDays(-1);
                 const int index = strip->dates().indexOf(day);
                 if (!card->done.contains("day")) {
                   card->done.insert("day");
                   card->samples.clear();
                   postClick(strip->buttons().at(index));
                 }
                 hover(t);
                 // The day's first record: the first area of the ruler on that day.
                 card->dayStart = 0;
                 for (const TimeAreaHeader& a : toolsOf(t)->ruler()->timeAreas())
                   if (localDate(a.start) == day) {
                     card->dayStart = a.start;
                     break;
                   }
                 VadIdoeraClient* c = t->cameraClient();
                 const std::vector<Sample> got = card->since(0);
                 why = QString("day %1 first record %2, session start %3 offset %4, %5 samples, last %6 (playback %7),"
                               " checked %8 of %9")
                           .arg(day.toString(Qt::ISODate))
                           .arg(card->dayStart)
                           .arg(c->getStartTime())
                           .arg(c->getOffsetTime())
                           .arg(got.size())
                           .arg(got.empty() ? 0 : got.back().timestamp)
                           .arg(got.empty() ? -1 : int(got.back().playback))
                           .arg(strip->checkedId())
                           .arg(index);
                 if (card->dayStart == 0 || c->getStartTime() != card->dayStart || c->getOffsetTime() != 0)
                   return false;
                 // Pictures of that record, from its beginning, and the day's button checked.
                 if (got.empty() || !got.back().playback || !t->keyFrameReceived()) return false;
                 const int ts = got.back().timestamp;
                 QString picture;
                 const bool ok = ts >= card->dayStart && ts <= card->dayStart + 30 && strip->checkedId() == index &&
                                 t->ui()->status() == VadIdoeraWidgetUI::Playing && pictureShown(t, picture);
                 why += ", " + picture;
                 return ok;
               },
               tile});

  // x16 from the speed picker: the picture's time runs at least 8 times as
  // fast as the wall clock over 3 seconds.
  s.push_back({"card-x16-menu", 15000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 VideoPlayBackSpeedCombobox* speed = speedOf(t);
                 hover(t);
                 why = QString("speed picker enabled %1").arg(speed->isEnabled());
                 if (!speed->isEnabled()) return false;
                 if (!card->done.contains("picker")) {
                   card->done.insert("picker");
                   postClick(speed);
                 }
                 why = "the speed menu did not open";
                 return speed->menu()->isVisible() && speed->menu()->actions().size() == 5;
               },
               [] {
                 // The open menu (a window of its own).
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 return static_cast<QWidget*>(speedOf(t)->menu());
               }});
  s.push_back({"card-x16", 45000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 VideoPlayBackSpeedCombobox* speed = speedOf(t);
                 hover(t);
                 if (!card->done.contains("x16")) {
                   card->done.insert("x16");
                   QMenu* menu = speed->menu();
                   QAction* x16 = menu->actions().at(4);
                   why = "the last item is " + x16->text();
                   if (x16->text() != "x16") return false;
                   x16->trigger();
                   menu->hide();
                   card->mark = card->clock.elapsed();
                 }
                 const qint64 from = card->mark;
                 const std::vector<Sample> got = card->since(from);
                 why = QString("picker %1, session speed %2, samples since x16:")
                           .arg(speed->getPlayBack())
                           .arg(t->cameraClient()->getPlayBackSpeed());
                 for (const Sample& x : got) why += QString(" %1ms:%2%3").arg(x.wallMs - from).arg(x.timestamp).arg(x.playback ? "" : "(live)");
                 if (speed->getPlayBack() != kSpeedX16 || t->cameraClient()->getPlayBackSpeed() != kSpeedX16) return false;
                 // Any stretch of at least 3 s of playback pictures after the switch.
                 for (size_t j = 0; j < got.size(); ++j) {
                   if (!got[j].playback) continue;
                   for (size_t i = 0; i < j; ++i) {
                     if (!got[i].playback) continue;
                     const qint64 wall = got[j].wallMs - got[i].wallMs;
                     const qint64 media = qint64(got[j].timestamp - got[i].timestamp) * 1000;
                     if (wall >= kMeasureMs && media >= kMinFactor * wall) {
                       QString picture;
                       const bool shown = pictureShown(t, picture);
                       why += ", " + picture;
                       return shown;
                     }
                   }
                 }
                 return false;
               },
               tile});

  // Live: the live picture again, at x1.
  s.push_back({"card-live", 30000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeDateLineWidget* strip = stripOf(t);
                 hover(t);
                 if (!card->done.contains("live")) {
                   card->done.insert("live");
                   card->mark = card->clock.elapsed();
                   postClick(strip->buttons().last());
                 }
                 return liveAtX1(t, *card, card->mark, why);
               },
               tile});

  // A record played from a few seconds before its end: at its end the tile
  // goes back to live by itself.
  s.push_back({"card-record-end", 60000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeLineToolsWidget* tools = toolsOf(t);
                 hover(t);
                 if (!card->done.contains("near-end")) {
                   card->done.insert("near-end");
                   for (const TimeAreaHeader& a : tools->ruler()->timeAreas())
                     if (a.start == card->dayStart) card->recordEnd = a.start + a.length;
                   why = "no record at the day's start";
                   if (card->recordEnd == 0) return false;
                   card->mark = card->clock.elapsed();
                   // What a click on the ruler at that instant asks for.
                   tools->onLocationSelected(card->recordEnd - kBeforeEndX1);
                 }
                 return recordEndThenLive(t, *card, why);
               },
               tile, false, &shotShowsPicture});

  // The same at x16: the record's last minute from the ruler, x16 from the
  // speed picker once it plays, and back to live at x1 at its end.
  s.push_back({"card-record-end-x16", 90000,
               [card](QString& why) {
                 VadIdoeraWidget* t = tileOf(kPlainCamera);
                 TimeLineToolsWidget* tools = toolsOf(t);
                 VadIdoeraClient* c = t->cameraClient();
                 VideoPlayBackSpeedCombobox* speed = speedOf(t);
                 hover(t);
                 if (!card->done.contains("near-end-x16")) {
                   card->done.insert("near-end-x16");
                   card->mark = card->clock.elapsed();
                   tools->onLocationSelected(card->recordEnd - kBeforeEndX16);
                 }
                 if (!card->done.contains("x16-at-end")) {
                   // Playback of the record's last minute: then x16.
                   const std::vector<Sample> got = card->since(card->mark);
                   why = QString("waiting for playback near %1: %2 samples, speed picker enabled %3")
                             .arg(card->recordEnd - kBeforeEndX16)
                             .arg(got.size())
                             .arg(speed->isEnabled());
                   if (got.empty() || !got.back().playback || got.back().timestamp < card->recordEnd - kBeforeEndX16 - 2 ||
                       !speed->isEnabled())
                     return false;
                   card->done.insert("x16-at-end");
                   QAction* x16 = speed->menu()->actions().at(4);
                   why = "the last speed is " + x16->text();
                   if (x16->text() != "x16") return false;
                   x16->trigger();
                 }
                 if (c->getStartTime() != 0 && c->getPlayBackSpeed() == kSpeedX16) card->sawX16 = true;
                 const bool ok = recordEndThenLive(t, *card, why);
                 why += QString(", played at x16 %1").arg(card->sawX16);
                 return ok && card->sawX16;
               },
               tile, false, &shotShowsPicture});
  return s;
}

}  // namespace walk
