/*
 * Covers a widget's area with a frameless, application-modal, 40% opaque black frame and checks
 * that a guide manifest parses.
 */
#include "shell/GuideWindow.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>

GuideWindow::GuideWindow(QWidget* parent) : QFrame(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowModality(Qt::ApplicationModal);
  setObjectName("guide_window_");
}

void GuideWindow::setGuidableWidget(const QWidget* widget) {
  guidable_ = widget;
  if (widget) setGeometry(widget->geometry());
  setStyleSheet("background-color: black;");
  setWindowOpacity(0.4);
}

void GuideWindow::runGuide(const QString& manifestPath) {
  QFile f(manifestPath);
  QJsonParseError err;
  QJsonDocument doc;
  if (f.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(f.readAll(), &err);
  // A file that did not open leaves doc null just as a failed parse does, so both end here.
  if (doc.isNull()) qCritical() << "guide manifest is empty";
}
