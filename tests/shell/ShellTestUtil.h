#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "core/ClientContext.h"
#include "core/ClientUtility.h"
#include "core/QivAppFS.h"

namespace shelltest {

// Starts the application context afresh from a config.json with the given
// language (0 Chinese, 1 English) and installs that language's translations.
inline void useLanguage(int id, const QString& fileStorage = QString()) {
  ClientContext::resetForTest();
  QDir().mkpath(QivAppFS::getUserDataDir());
  QFile f(QivAppFS::getUserDataDir() + "/config.json");
  f.open(QIODevice::WriteOnly);
  f.write(QJsonDocument(QJsonObject{{"language", id}, {"domainAbbreviation", "US"}, {"filestorage", fileStorage}})
              .toJson());
  f.close();
  ClientContext::initialize();
  ClientUtility::installLanguagePack(ClientContext::currentLanguagePack());
}

inline QJsonObject savedConfig() {
  QFile f(QivAppFS::getUserDataDir() + "/config.json");
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Paints separate top-level windows into one picture at their screen places.
inline QPixmap compose(const QList<QWidget*>& windows, const QColor& background = QColor("#e8e8e8")) {
  QRect all;
  for (QWidget* w : windows)
    if (w->isVisible()) all |= QRect(w->pos(), w->size());
  all.adjust(-20, -20, 20, 20);
  QPixmap out(all.size());
  out.fill(background);
  QPainter p(&out);
  for (QWidget* w : windows)
    if (w->isVisible()) p.drawPixmap(w->pos() - all.topLeft(), w->grab());
  return out;
}

}  // namespace shelltest
