#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The JSON settings store "Config/app_info": values by (group, key); every
// write saves the whole file at once. GUI thread only.
class QivUserConfig {
 public:
  static QivUserConfig* getInstance();

  bool load();
  void save();

  QString getValue(const QString& group, const QString& key, const QString& def);
  int getIntValue(const QString& group, const QString& key, int def);
  bool getBooleanValue(const QString& group, const QString& key, bool def);

  void setValue(const QString& group, const QString& key, const QString& value);
  void setValue(const QString& group, const QString& key, int value);
  void setBooleanValue(const QString& group, const QString& key, bool value);

  QJsonObject getJsonObject(const QString& group);
  void setJsonObject(const QString& group, const QJsonObject& object);

  void format(const QString& group, const QString& key, QJsonValue& value);

  // Tests only: drop the instance so the next getInstance() loads anew.
  static void resetForTest();

 private:
  QivUserConfig() = default;
  bool lookup(const QString& group, const QString& key, QJsonValue& out) const;

  QJsonObject root_;
  QJsonDocument doc_;
  bool loaded_ = false;
  // The file held text that did not parse: keep it aside before the first
  // write replaces it.
  bool unreadable_on_disk_ = false;
};
