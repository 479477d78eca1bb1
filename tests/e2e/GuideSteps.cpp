// The first-run guide: at the first start its callouts stand by the zoom
// switch, the view-mode picker and the user's name, over the window dimmed
// as the screen shows it (with or without a compositing manager); three left
// clicks on the dimmed window close it. It is not shown again.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>

#include <cstdlib>
#include <memory>

#include "Screenshot.h"
#include "WalkSteps.h"
#include "app/InitCompletedHandler.h"
#include "core/QivUserConfig.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "tile/VadIdoeraWidget.h"

namespace walk {

namespace {

GuideWindow* visibleGuide() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* g = qobject_cast<GuideWindow*>(w))
      if (g->isVisible()) return g;
  return nullptr;
}

QStringList manifests() {
  const QString dir = QCoreApplication::applicationDirPath();
  return {dir + "/guides_en.json", dir + "/guides_cn.json"};
}

// What the guide leaves of the window beneath: black at 0.4 over it.
constexpr double kDimmed = 0.6;

// The screen shows the window's own pixel at `p` (window coordinates) dimmed
// as the guide dims it.
bool dimmedAt(const QImage& screen, const QImage& own, QPoint p, int tolerance = 20) {
  if (!screen.rect().contains(p) || !own.rect().contains(p)) return false;
  const QRgb s = screen.pixel(p), o = own.pixel(p);
  return std::abs(qRed(s) - qRed(o) * kDimmed) <= tolerance && std::abs(qGreen(s) - qGreen(o) * kDimmed) <= tolerance &&
         std::abs(qBlue(s) - qBlue(o) * kDimmed) <= tolerance;
}

QString colourAt(const QImage& img, QPoint p) {
  return img.rect().contains(p) ? QColor(img.pixel(p)).name() : QString("outside");
}

// The screen under the guide (the main window's area): the window shows
// through, dimmed, everywhere but under the callouts (the tiles, whose
// pictures move, are left out); each callout stands by its control, its box
// in its colour, the arrow of one placed above its control pointing at the
// control's top middle, and around box and arrow the dimmed window, nothing
// black.
bool guideLooksRight(GuideWindow* g, const QImage& shot, QString& why) {
  MainWindow* w = window();
  const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QRegion skip;
  for (GuideWidget* c : g->callouts()) skip += QRect(w->mapFromGlobal(c->pos()), c->size()).adjusted(-3, -3, 3, 3);
  for (VadIdoeraWidget* t : w->contents()->allTiles())
    if (t->isVisible()) skip += areaIn(w, t).adjusted(-3, -3, 3, 3);
  // Pixels too dark to tell dimmed from black tell nothing.
  int looked = 0, dimmed = 0;
  QString sample;
  for (int y = 2; y < own.height() - 2; y += 5)
    for (int x = 2; x < own.width() - 2; x += 5) {
      const QPoint p(x, y);
      if (skip.contains(p) || qGray(own.pixel(p)) < 50) continue;
      ++looked;
      if (dimmedAt(shot, own, p))
        ++dimmed;
      else if (sample.isEmpty())
        sample = QString("at %1,%2 the screen shows %3 over the window's %4")
                     .arg(x)
                     .arg(y)
                     .arg(colourAt(shot, p), colourAt(own, p));
    }
  why = QString("%1 of %2 window pixels shown dimmed (%3)").arg(dimmed).arg(looked).arg(sample);
  if (looked < 100 || dimmed < looked * 9 / 10) return false;
  for (GuideWidget* c : g->callouts()) {
    const GuideDefinition& d = c->definition();
    // The callout's box (beside its arrow's room) where the screen has it.
    const QRect box = c->createRectangle(static_cast<Placement>(d.placement)).translated(w->mapFromGlobal(c->pos()));
    const QRect target = areaIn(w, d.target);
    QString background = d.background;
    const QColor colour = GuideWidget::createBrush(background).color();
    auto coloured = [&](QPoint p) {
      if (qivtest::colourNear(shot, p, colour, 14)) return true;
      why += QString(" shows %1 at %2,%3, not %4").arg(colourAt(shot, p)).arg(p.x()).arg(p.y()).arg(colour.name());
      return false;
    };
    why = QString("callout over %1 at %2,%3 %4x%5, its control at %6,%7 %8x%9")
              .arg(d.target->objectName())
              .arg(box.x())
              .arg(box.y())
              .arg(box.width())
              .arg(box.height())
              .arg(target.x())
              .arg(target.y())
              .arg(target.width())
              .arg(target.height());
    if (d.placement == PlacementBelowArrow) {
      // The box above the control, the arrow's tip at the control's top
      // middle; the arrow drawn, the window dimmed beside it.
      const QPoint tip = w->mapFromGlobal(c->pos()) + QPoint(d.width / 2 - d.offsetX, d.height);
      why += QString(", arrow tip at %1,%2").arg(tip.x()).arg(tip.y());
      if (std::abs(tip.x() - target.center().x()) > 3 || std::abs(tip.y() - target.top()) > 3) return false;
      why += ": arrow";
      if (!coloured(tip - QPoint(0, 4))) return false;
      for (int dx : {-14, 14})
        if (!dimmedAt(shot, own, tip + QPoint(dx, -4))) {
          why += QString(", beside the arrow %1 over %2").arg(colourAt(shot, tip + QPoint(dx, -4)), colourAt(own, tip + QPoint(dx, -4)));
          return false;
        }
      why += ", box";
      if (!coloured(box.topLeft() + QPoint(5, box.height() / 2))) return false;
    } else {
      // Right under its control, overlapping it sideways.
      const int gap = box.top() - target.bottom();
      why += QString(", %1 px under it").arg(gap);
      if (gap < -2 || gap > 48 || box.left() > target.right() || box.right() < target.left()) return false;
      why += ", box";
      if (!coloured(box.topLeft() + QPoint(5, box.height() / 2))) return false;
    }
    // Its title and text read on the box: marks of another colour inside it.
    int marks = 0;
    for (int y = box.top() + 4; y < box.bottom() - 4; ++y)
      for (int x = box.left() + 4; x < box.right() - 4; ++x)
        if (shot.rect().contains(x, y)) {
          const QRgb px = shot.pixel(x, y);
          if (std::abs(qRed(px) - colour.red()) + std::abs(qGreen(px) - colour.green()) +
                  std::abs(qBlue(px) - colour.blue()) > 90)
            ++marks;
        }
    why += QString(", %1 text marks").arg(marks);
    if (marks < 40) return false;
    // Outside the box's rounded corner: the window, dimmed.
    const QPoint corner = box.topLeft();
    if (!dimmedAt(shot, own, corner)) {
      why += QString(", outside the box's corner %1 over %2").arg(colourAt(shot, corner), colourAt(own, corner));
      return false;
    }
  }
  return true;
}

}  // namespace

Steps guideStepsA() { return guideStepsA(false); }

Steps guideStepsA(bool realPointer) {
  auto guide = std::make_shared<QPointer<GuideWindow>>();
  auto clicks = std::make_shared<int>(0);
  Steps s;
  s.push_back({"guide", 15000,
               [guide](QString& why) {
                 GuideWindow* g = visibleGuide();
                 if (!g) {
                   why = "no guide shown; manifests beside the program: " +
                         QString::number(QFile::exists(manifests()[0])) + QString::number(QFile::exists(manifests()[1]));
                   return false;
                 }
                 QStringList targets;
                 for (GuideWidget* c : g->callouts()) {
                   const QWidget* t = c->definition().target;
                   if (!c->isVisible() || !t || !t->isVisible() || t->window() != window()) {
                     why = "a callout or its control is not shown";
                     return false;
                   }
                   targets << t->objectName();
                 }
                 why = "callouts over: " + targets.join(", ");
                 if (targets != QStringList{"QPushButtonZoom", "page_mode_cbx_", "user_name_"}) return false;
                 // The overlay covers the main window.
                 if (g->size() != window()->size()) {
                   why = "the overlay does not cover the window";
                   return false;
                 }
                 *guide = g;
                 return true;
               },
               // What the screen shows of the main window's area.
               [] { return static_cast<QWidget*>(window()); }, true,
               [guide](const QImage& shot, QString& why) {
                 why = "the guide closed";
                 return *guide && guide->data()->isVisible() && guideLooksRight(guide->data(), shot, why);
               }});
  s.push_back({"guide-closed", 10000,
               [guide, clicks, realPointer](QString& why) {
                 GuideWindow* g = guide->data();
                 if (!g || !g->isVisible()) {
                   why = QString("the guide closed after %1 clicks").arg(*clicks);
                   // Gone with the third click, and the manifests with it.
                   return *clicks == 3 && !QFile::exists(manifests()[0]) && !QFile::exists(manifests()[1]);
                 }
                 why = QString("%1 clicks, %2 callouts left").arg(*clicks).arg(g->callouts().size());
                 // One left click per tick, each once the previous one took
                 // its callout away.
                 if (*clicks < 3 && g->callouts().size() == 3 - *clicks) {
                   if (realPointer) {
                     pointer::moveTo(pointer::onScreen(g, QPoint(20, 20)));
                     pointer::click();
                   } else {
                     QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                                       Qt::NoModifier);
                     QApplication::sendEvent(g, &press);
                   }
                   ++*clicks;
                 }
                 return false;
               },
               {}});
  return s;
}

Step guideDismissed() {
  auto seen = std::make_shared<bool>(false);
  return Step{"guide-dismissed", 15000,
              [seen](QString& why) {
                GuideWindow* g = visibleGuide();
                if (g) {
                  *seen = true;
                  QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                                    Qt::NoModifier);
                  QApplication::sendEvent(g, &press);
                }
                why = *seen ? "the guide is still open" : "no guide shown";
                return *seen && !g;
              },
              {}};
}

Steps guideStepsB() {
  auto since = std::make_shared<QElapsedTimer>();
  Steps s;
  s.push_back({"no-guide", 15000,
               [since](QString& why) {
                 if (!since->isValid()) since->start();
                 if (visibleGuide() || shownObjects().contains("GuideWidget")) {
                   why = "the guide was shown again";
                   return false;
                 }
                 if (QFile::exists(manifests()[0]) || QFile::exists(manifests()[1])) {
                   why = "a guide manifest is still beside the program";
                   return false;
                 }
                 // The guide would come 200 ms after the grid: give it ample
                 // time to show, should it wrongly do so.
                 why = "waiting for a guide that should not come";
                 return since->elapsed() > 2000;
               },
               {}});
  return s;
}

}  // namespace walk
