#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

enum LanguageID {
  LANG_CHINESE = 0,
  LANG_ENGLISH = 1,
};

// A user-interface language: its translation files (resource paths, installed
// in this order) and its display name.
struct LanguagePack {
  LanguageID id = LANG_CHINESE;
  QStringList translations;
  QString reserved;  // always empty
  QString displayName;
};

Q_DECLARE_METATYPE(LanguagePack)
