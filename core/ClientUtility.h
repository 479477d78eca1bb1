#pragma once

#include <QJsonDocument>
#include <QString>

#include "core/LanguagePack.h"

class ClientUtility {
 public:
  // Installs the pack's translation files in order; one that does not load
  // is logged and skipped. Earlier translators stay installed.
  static void installLanguagePack(LanguagePack* pack);
  // The same for a list of files; a failure is logged as "<failureTag>, <path>".
  static void installTranslations(const QStringList& files, const char* failureTag);

  // "<a.b>_<c>[_<d>]": first = a.b without its dots, second = c.
  static bool ParseFirmwareVersion(const QString& text, int& first, int& second);

  // GET of `url` (30 s); on success the body is kept in `file` and returned
  // parsed, otherwise the parsed content of `file`.
  static QJsonDocument loadConfig(const QString& url, const QString& file);
};
