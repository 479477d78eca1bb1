/*
 * Holds the settings in memory as one JSON object of groups and serves reads from there. The first
 * getInstance() loads the file; after that each setter changes the object through format() or
 * directly and then calls save(), which writes everything out. A flag carried from load() to
 * save() makes sure that text which did not parse is moved aside before new text takes its place.
 */
#include "core/QivUserConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <memory>

#include "core/QivAppFS.h"

namespace {
std::unique_ptr<QivUserConfig>& instance() {
  static std::unique_ptr<QivUserConfig> inst;
  return inst;
}
}  // namespace

// The pointer belongs to the static holder and dangles after resetForTest(), so fetch it anew
// instead of keeping it.
QivUserConfig* QivUserConfig::getInstance() {
  if (!instance()) {
    instance().reset(new QivUserConfig());
    instance()->load();
  }
  return instance().get();
}

void QivUserConfig::resetForTest() { instance().reset(); }

bool QivUserConfig::load() {
  const QString path = QivAppFS::getUserConfigFile();
  const QString oldPath = QivAppFS::getAppConfigFile();
  const QString dir = QivAppFS::getUserConfigDir();
  // The folder has to exist before the copy below, which cannot create it.
  if (!QDir(dir).exists()) QDir().mkpath(dir);
  // Takes over the per-application file only while the shared one is missing, so settings already
  // saved there are not overwritten.
  if (!QFile::exists(path) && QFile::exists(oldPath)) QFile::copy(oldPath, path);

  loaded_ = true;
  unreadable_on_disk_ = false;
  if (!QFile::exists(path)) {
    root_ = QJsonObject();
    return false;
  }
  QFile f(path);
  QByteArray text;
  // If opening fails, the text stays empty, which is a parse error too, so an unreadable file is
  // also set aside by the next save.
  if (f.open(QIODevice::ReadOnly)) text = f.readAll();
  QJsonParseError err;
  doc_ = QJsonDocument::fromJson(text, &err);
  root_ = doc_.object();
  const bool ok = err.error == QJsonParseError::NoError;
  unreadable_on_disk_ = !ok;
  return ok;
}

void QivUserConfig::save() {
  const QString path = QivAppFS::getUserConfigFile();
  if (unreadable_on_disk_) {
    // The old text is not ours to lose silently: keep it beside the store.
    const QString bad = path + ".bad";
    // QFile::rename refuses an existing target, so an earlier ".bad" copy has to go first; only
    // the latest one is kept.
    QFile::remove(bad);
    if (QFile::rename(path, bad) || !QFile::exists(path)) unreadable_on_disk_ = false;
  }
  doc_ = QJsonDocument(root_);
  QDir().mkpath(QivAppFS::getUserConfigDir());
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    qWarning() << "cannot open appinfo:" << f.errorString();
    return;
  }
  f.write(doc_.toJson(QJsonDocument::Indented));
  if (!f.commit()) qWarning() << "cannot open appinfo:" << f.errorString();
}

// Leaves `out` untouched when it returns false. A group that is not an object counts as having no
// keys.
bool QivUserConfig::lookup(const QString& group, const QString& key, QJsonValue& out) const {
  auto g = root_.constFind(group);
  if (g == root_.constEnd()) return false;
  const QJsonObject obj = g.value().toObject();
  auto k = obj.constFind(key);
  if (k == obj.constEnd()) return false;
  out = k.value();
  return true;
}

QString QivUserConfig::getValue(const QString& group, const QString& key, const QString& def) {
  QJsonValue v;
  if (!lookup(group, key, v)) return def;
  // The default covers only a missing key; a stored value that is not a string comes back as an
  // empty string.
  return v.toString();
}

int QivUserConfig::getIntValue(const QString& group, const QString& key, int def) {
  QJsonValue v;
  if (!lookup(group, key, v)) return def;
  // A value of the wrong type or size gives the default: with 7 as default, "12", 2.5 and
  // 3000000000 all give 7.
  if (!v.isDouble()) return def;
  const double d = v.toDouble();
  const int i = v.toInt(def);
  // toInt gives the default unless the number is integral and fits 32 bits.
  if (static_cast<double>(i) != d) return def;
  return i;
}

bool QivUserConfig::getBooleanValue(const QString& group, const QString& key, bool def) {
  QJsonValue v;
  if (!lookup(group, key, v)) return def;
  return v.toBool(def);
}

// Changes memory only; the caller has to save(). The group is edited as a copy, so it must be
// inserted back, which also replaces a group that was not an object.
void QivUserConfig::format(const QString& group, const QString& key, QJsonValue& value) {
  QJsonObject obj;
  auto g = root_.constFind(group);
  if (g != root_.constEnd()) obj = g.value().toObject();
  obj.insert(key, value);
  root_.insert(group, obj);
}

void QivUserConfig::setValue(const QString& group, const QString& key, const QString& value) {
  QJsonValue v(value);
  format(group, key, v);
  save();
}

void QivUserConfig::setValue(const QString& group, const QString& key, int value) {
  QJsonValue v(value);
  format(group, key, v);
  save();
}

void QivUserConfig::setBooleanValue(const QString& group, const QString& key, bool value) {
  QJsonValue v(value);
  format(group, key, v);
  save();
}

QJsonObject QivUserConfig::getJsonObject(const QString& group) { return root_.value(group).toObject(); }

// Replaces the whole group: keys absent from `object` are gone afterwards.
void QivUserConfig::setJsonObject(const QString& group, const QJsonObject& object) {
  root_.insert(group, object);
  save();
}
