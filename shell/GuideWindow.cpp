#include "shell/GuideWindow.h"

#include <QDebug>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "QIVWidgets/DesktopLook.h"

#include "core/FileUtility.h"
#include "shell/GuideManifest.h"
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
  if (guidable_) const_cast<QWidget*>(guidable_)->removeEventFilter(this);
  guidable_ = widget;
  if (!widget) return;
  QPalette pal = palette();
  pal.setColor(QPalette::All, QPalette::Window, Qt::black);
  setPalette(pal);
  setAutoFillBackground(true);
  setWindowOpacity(desktop_look::windowsBlend() ? kDimming : 1.0);
  followGuidable(true);
  // A window manager may still place or resize the window after the guide
  // came up (it maps windows in its own time): the guide follows it.
  const_cast<QWidget*>(widget)->installEventFilter(this);
}

void GuideWindow::followGuidable(bool resized) {
  if (!guidable_) return;
  move(guidable_->pos());
  if (resized) {
    setFixedSize(guidable_->size());
    // Without a compositing manager a window's opacity is not applied and
    // the overlay would hide the window it explains: it shows a picture of
    // that window, dimmed as the translucent overlay would dim it.
    beneath_ = desktop_look::windowsBlend() ? QPixmap() : const_cast<QWidget*>(guidable_)->grab();
    update();
  }
  for (GuideWidget* c : callouts_) c->placeByTarget();
}

bool GuideWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::Move || t == QEvent::Resize) {
    if (watched == guidable_)
      followGuidable(t == QEvent::Resize);
    else
      for (GuideWidget* c : callouts_) c->placeByTarget();
  }
  return QFrame::eventFilter(watched, event);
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
  GuideManifest manifest;
  if (!GuideManifest::parse(FileUtility::readAllBytes(path), manifest)) {
    qCritical("guide manifest is empty");
    return;
  }
  version_ = manifest.version;
  qDebug("guide manifest version is %d", version_);
  for (GuideManifest::Entry& e : manifest.entries) {
    GuideDefinition d = e.definition;
    if (guidable_ && !e.targetName.isEmpty())
      d.target = guidable_->findChild<QWidget*>(e.targetName, Qt::FindChildrenRecursively);
    // A callout points at its control; one whose control is not there has
    // nowhere to stand.
    if (!d.target) {
      qWarning("guide entry %s: no control named \"%s\", skipped", qUtf8Printable(d.id),
               qUtf8Printable(e.targetName));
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
    // The window may still lay its controls out after the guide came up (a
    // loaded machine shows the guide before the first layout is done): a
    // callout follows its control and every widget between it and the window.
    for (const QWidget* w = d.target; w && w != guidable_; w = w->parentWidget())
      const_cast<QWidget*>(w)->installEventFilter(this);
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
