#include "shell/GuideWindow.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "QIVWidgets/DesktopLook.h"

#include "core/FileUtility.h"
#include "shell/GuideWidget.h"

namespace {
constexpr double kDimming = 0.4;  // share of black over the covered window
}

GuideWindow::GuideWindow(QWidget* parent) : QFrame(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowModality(Qt::ApplicationModal);
}

GuideWindow::~GuideWindow() {
  qInfo("GuideWindow destoryed");
  definitions_.clear();
}

void GuideWindow::setGuidableWidget(const QWidget* widget) {
  guidable_ = widget;
  if (!widget) return;
  setFixedSize(widget->size());
  move(widget->pos());
  QPalette pal = palette();
  pal.setColor(QPalette::All, QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  if (desktop_look::windowsBlend()) {
    setWindowOpacity(kDimming);
    beneath_ = QPixmap();
  } else {
    // Without a compositing manager a window's opacity is not applied and
    // the overlay would hide the window it explains: it shows a picture of
    // that window, dimmed as the translucent overlay would dim it.
    setWindowOpacity(1.0);
    beneath_ = const_cast<QWidget*>(widget)->grab();
  }
}

void GuideWindow::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (beneath_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(rect(), beneath_);
  painter.fillRect(rect(), QColor(0, 0, 0, qRound(kDimming * 255)));
}

void GuideWindow::runGuide(const QString& manifestPath) {
  parseManifest(manifestPath);
  runGuidesCore(definitions_);
}

void GuideWindow::parseManifest(const QString& path) {
  QJsonDocument doc;
  if (!FileUtility::readAllJson(path, doc)) {
    qCritical("guide manifest is empty");
    return;
  }
  const QJsonObject root = doc.object();
  version_ = root.value("version").toInt(0);
  qDebug("guide manifest version is %d", version_);
  const QJsonArray guides = root.value("guides").toArray();
  if (guides.size() < 1) return;
  for (const QJsonValue& v : guides) {
    const QJsonObject o = v.toObject();
    GuideDefinition d;
    d.id = QString::number(o.value("id").toInt(0));
    d.x = o.value("x").toInt(0);
    d.y = o.value("y").toInt(0);
    d.width = o.value("width").toInt(0);
    d.height = o.value("height").toInt(0);
    d.closePolicy = o.value("closePolicy").toObject().value("policy").toInt(0);
    d.placement = o.value("placement").toInt(0);
    d.offsetX = o.value("placementTargetOffsetX").toInt(0);
    d.offsetY = o.value("placementTargetOffsetY").toInt(0);
    d.background = o.value("background").toString();
    d.title = o.value("title").toString();
    d.titleStyle = o.value("titleStyle").toString();
    d.content = o.value("content").toString();
    d.contentStyle = o.value("contentStyle").toString();
    const QString target = o.value("placementTarget").toString();
    if (guidable_ && !target.isEmpty())
      d.target = guidable_->findChild<QWidget*>(target, Qt::FindChildrenRecursively);
    // A callout points at its control; one whose control is not there has
    // nowhere to stand.
    if (!d.target) {
      qWarning("guide entry %s: no control named \"%s\", skipped", qUtf8Printable(d.id), qUtf8Printable(target));
      continue;
    }
    definitions_.append(d);
  }
}

void GuideWindow::runGuidesCore(QList<GuideDefinition>& definitions) {
  for (GuideDefinition& d : definitions) {
    auto* callout = new GuideWidget(this, d);
    callout->show();
    callouts_.append(callout);
  }
}

void GuideWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (!callouts_.isEmpty()) {
    GuideWidget* newest = callouts_.takeLast();
    newest->close();
    newest->deleteLater();
  }
  if (callouts_.isEmpty()) {
    close();
    deleteLater();
  }
}
