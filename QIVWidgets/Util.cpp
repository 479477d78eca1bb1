#include "QIVWidgets/Util.h"

#include <QApplication>
#include <QFile>

void Util::loadCssStyle(const QString& path, QApplication* app) {
  QFile f(path);
  if (!app || !f.open(QIODevice::ReadOnly)) return;
  const QString css = QString::fromUtf8(f.readAll());
  app->setStyleSheet(app->styleSheet() + css);
}
