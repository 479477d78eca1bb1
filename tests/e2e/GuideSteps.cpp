// The first-run guide: at the first start its callouts stand over the zoom
// switch, the view-mode picker and the user's name; three left clicks on the
// dimmed window close it. It is not shown again.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include <memory>

#include "WalkSteps.h"
#include "app/InitCompletedHandler.h"
#include "core/QivUserConfig.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"
#include "shell/MainWindow.h"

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

// The main window as the user sees it under the guide: dimmed as the
// overlay's opacity does, with each callout where it stands on the screen.
QWidget* composedShot(GuideWindow* g) {
  static std::unique_ptr<QLabel> view;
  QPixmap shot = window()->grab();
  {
    QPainter p(&shot);
    p.fillRect(shot.rect(), QColor(0, 0, 0, 102));
    for (GuideWidget* c : g->callouts()) {
      QImage img(c->size(), QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      c->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
      p.drawImage(window()->mapFromGlobal(c->pos()), img);
    }
  }
  view = std::make_unique<QLabel>();
  view->setPixmap(shot);
  view->resize(shot.size());
  return view.get();
}

}  // namespace

Steps guideStepsA() {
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
               [guide] { return *guide ? composedShot(guide->data()) : static_cast<QWidget*>(window()); }});
  s.push_back({"guide-closed", 10000,
               [guide, clicks](QString& why) {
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
                   QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                                     Qt::NoModifier);
                   QApplication::sendEvent(g, &press);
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
