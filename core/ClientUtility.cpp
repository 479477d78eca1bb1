/*
 * Installs translation files, splits firmware version text and fetches the client configuration.
 * The network copy of the configuration comes first and refreshes the file on disk; that file is
 * read only when the request fails.
 */
#include "core/ClientUtility.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTranslator>

#include "core/FileUtility.h"
#include "core/HttpUtility.h"

namespace {
constexpr int kConfigTimeoutMs = 30000;
}

void ClientUtility::installLanguagePack(LanguagePack* pack) {
  if (!pack) return;
  installTranslations(pack->translations, "{4B797842-18EA-43A9-8A3D-94D5BED6011D}");
}

void ClientUtility::installTranslations(const QStringList& files, const char* failureTag) {
  for (const QString& file : files) {
    // The application object is the parent because installTranslator() takes no ownership; an
    // installed translator then lives as long as the application.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(file)) {
      QCoreApplication::installTranslator(translator);
    } else {
      translator->deleteLater();
      qCritical("%s, %s", failureTag, qUtf8Printable(file));
    }
  }
}

bool ClientUtility::ParseFirmwareVersion(const QString& text, int& first, int& second) {
  const QStringList parts = text.split('_', Qt::SkipEmptyParts);
  if (parts.size() != 2 && parts.size() != 3) {
    qCritical("parse firmware version failed, %s", qUtf8Printable(text));
    return false;
  }
  // "1.2.3_45" gives first = 123 and second = 45; a third part is accepted but not read. A part
  // that is not a number gives 0.
  first = QString(parts[0]).remove('.').toInt();
  second = parts[1].toInt();
  return true;
}

QJsonDocument ClientUtility::loadConfig(const QString& url, const QString& file) {
  QByteArray body;
  int status = 0;
  if (HttpUtility::get(url, body, status, nullptr, kConfigTimeoutMs)) {
    qInfo("request client config success, save to local, %s", qUtf8Printable(file));
    // A failed save is only logged, and the fetched body is still returned.
    if (!FileUtility::writeAllBytes(file, body)) qCritical("open local config failed, %s", qUtf8Printable(file));
    return QJsonDocument::fromJson(body);
  }
  qInfo("request client config failed, use local config, %s", qUtf8Printable(file));
  QFile f(file);
  if (!f.exists()) {
    qCritical("local config not exist, %s", qUtf8Printable(file));
    return QJsonDocument();
  }
  if (!f.open(QIODevice::ReadOnly)) {
    qCritical("open local config failed, %s", qUtf8Printable(file));
    return QJsonDocument();
  }
  return QJsonDocument::fromJson(f.readAll());
}
