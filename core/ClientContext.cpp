/*
 * Keeps one process-wide Context and serves it through static functions. initialize() fills it in
 * a fixed order: a first guess of language and folder, config.json over that guess, the language
 * packs, then the device profiles, the gateway record and the countries, whose file depends on the
 * language. Later changes go in and out as copies under one mutex, while the fixed lists are
 * returned by reference without it. setFileStorage() saves to disk at once; a new language or
 * country stays in memory until saveConfig() runs.
 */
#include "core/ClientContext.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include "core/ConfigIni.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/HttpUtility.h"
#include "core/QivAppFS.h"
#include "core/QivBookMark.h"
#include "core/UserProfile.h"

namespace {

// Time-out of the device-profile download and of the token renewal.
constexpr int kRequestTimeoutMs = 30000;

const char kDevProfilePath[] = "pc-client/lumenonest/qivora_camera_pc_device_profile.json";
const char kDocumentPath[] = "doc/app/com/pelatrix/lumenoden/privacy/cn/";
const char kRefreshTokenPath[] = "oauth/qiv/jwt/refresh/token";
const char kCountriesEn[] = ":/res/assets/en-us.json";
const char kCountriesZh[] = ":/res/assets/zh-cn.json";

// Filled by initialize() on the GUI thread before any other thread starts.
// The values written later (the gateway record and the country by the
// sign-in worker, the folder and the language by the settings, the default
// profiles handed out on any thread) are read and written under `lock`,
// handed out as copies; the lists and packs are never changed after
// initialize().
struct Context {
  // Not recursive: a function holding it must not call another that takes it, or the thread blocks
  // itself.
  QMutex lock;
  QString fileStorage;
  MainServerUrlIndexNew gateway;
  MainServerCountryCode country;
  QList<DeviceProfile*> profiles;
  // Owned here. The pointers stay valid until resetForTest().
  QHash<QString, DeviceProfile*> defaults;  // default profiles handed out, by key
  int languageId = LANG_CHINESE;
  QList<LanguagePack*> packs;
  QList<MainServerCountryCode> countries;
  bool initialised = false;
};

Context& ctx() {
  static Context c;
  return c;
}

// Copies one value of the context under its lock.
template <typename T>
T locked(T Context::*field) {
  Context& c = ctx();
  QMutexLocker guard(&c.lock);
  // The copy is made before the guard is destroyed, so the caller gets a consistent value and
  // needs no lock to use it.
  return c.*field;
}

QString userFile(const QString& name) { return QivAppFS::getUserDataDir() + "/" + name; }

// Base and path joined by exactly one "/".
QString joinUrl(const QString& base, const QString& path) {
  // "base//" and "/doc/" give "base/doc/": the slashes at the joint are reduced to one, and a
  // trailing one of the path is kept.
  QString b = base;
  while (b.endsWith('/')) b.chop(1);
  QString p = path;
  while (p.startsWith('/')) p.remove(0, 1);
  return b + "/" + p;
}

// Writes through a temporary file, so a crash never leaves half a file.
bool writeAtomically(const QString& path, const QByteArray& data) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(data) != data.size()) {
    // After a short write the temporary file is dropped and the file at `path` keeps its old
    // contents.
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// Reads a local file whole; a missing or unreadable one is logged as "local
// <what>" and gives false.
bool readLocal(const QString& path, const char* what, QByteArray& out) {
  QFile f(path);
  if (!f.exists()) {
    qCritical("local %s not exist, %s", what, qUtf8Printable(path));
    return false;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    qCritical("open local %s failed, %s", what, qUtf8Printable(path));
    return false;
  }
  out = f.readAll();
  return true;
}

}  // namespace

const char* ClientContext::devProfilePath() { return kDevProfilePath; }

void ClientContext::initialize() {
  Context& c = ctx();
  if (c.initialised) return;
  // Set before the loading, so a load that fails is not tried again by a second call.
  c.initialised = true;

  // Language and folder, first guess.
  const QString languageIni = userFile("language.ini");
  // With language.ini, any value but "chinese" means English and the folder starts as the desktop.
  // Without it the system locale decides, the country starts as "CN" and the folder stays empty,
  // which getFileStorage() fills in later.
  if (QFile::exists(languageIni)) {
    c.languageId = ConfigIni::value("language.ini", "Setting/Language", "") == "chinese" ? LANG_CHINESE : LANG_ENGLISH;
    c.fileStorage = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  } else {
    c.languageId = QLocale().name().startsWith("zh") ? LANG_CHINESE : LANG_ENGLISH;
    c.country.domainAbbreviation = "CN";
  }

  QJsonDocument config;
  // A non-empty config.json replaces all three guesses, also where a key is missing: language then
  // becomes 0, and the country or folder empty. Only the country's abbreviation is restored; its
  // other fields keep their defaults.
  if (FileUtility::readAllJson(userFile("config.json"), config) && !config.object().isEmpty()) {
    const QJsonObject o = config.object();
    c.languageId = o.value("language").toInt(0);
    c.country.domainAbbreviation = o.value("domainAbbreviation").toString();
    c.fileStorage = o.value("filestorage").toString();
  }

  // The packs belong to the context and must exist before loadCountries(), which looks up the
  // current one.
  auto* zh = new LanguagePack;
  zh->id = LANG_CHINESE;
  zh->translations = QStringList{":/res/lang/vadido_zh_CN.qm", ":/res/lang/QIVWidgets_zh.qm"};
  zh->displayName = QString::fromUtf8("中文");
  auto* en = new LanguagePack;
  en->id = LANG_ENGLISH;
  en->translations = QStringList{":/res/lang/vadido_en_AM.qm", ":/res/lang/QIVWidgets_en.qm"};
  en->displayName = "English";
  c.packs << zh << en;

  loadDevProfiles();
  loadGateway();
  loadCountries();
}

bool ClientContext::parseDevProfiles(const QByteArray& bytes, QList<DeviceProfile*>& out, int& count) {
  return DeviceProfile::parseList(bytes, out, count);
}

void ClientContext::loadDevProfiles() {
  Context& c = ctx();
  const QString url = joinUrl(Deployment::value("object_storage_base_url"), kDevProfilePath);
  QMap<QString, QString> query;
  // A new value for each request makes every address different, so a cache keyed by address cannot
  // answer with an older document.
  query.insert("guid", QUuid::createUuid().toString());
  QByteArray bytes;
  int status = 0;
  const QString cache = userFile("device_profile.json");
  if (HttpUtility::get(url, bytes, status, &query, kRequestTimeoutMs)) {
    // A failed write costs only the copy for a later start; the bytes just downloaded are still
    // parsed below.
    if (!writeAtomically(cache, bytes)) qWarning("device profile not cached, %s", qUtf8Printable(cache));
  } else {
    qWarning("device profile download failed (%d), using the cached copy", status);
    bytes = FileUtility::readAllBytes(cache);
  }
  int count = 0;
  // When no profile comes out of this, queryDevProfile() answers with default profiles.
  parseDevProfiles(bytes, c.profiles, count);
  qInfo("there are %d devices in p2p_type", count);
}

void ClientContext::loadGateway() {
  QByteArray bytes;
  // Without the file the gateway record keeps its default value until setMainServerUrlIndexNew()
  // is called.
  if (!readLocal(userFile("gateway.json"), "gateway", bytes)) return;
  bool ok = false;
  ClientContext::setMainServerUrlIndexNew(MainServerUrlIndexNew::fromJson(bytes, ok));
}

void ClientContext::loadCountries() {
  const LanguagePack* pack = currentLanguagePack();
  // Compares with the display name given in initialize(), so changing that text there would select
  // the Chinese list. No current pack also means the Chinese list.
  const bool english = pack && pack->displayName == "English";
  QByteArray bytes;
  if (!readLocal(english ? kCountriesEn : kCountriesZh, english ? "countryen" : "countryzh", bytes)) return;
  bool ok = false;
  // Written without the lock, as this runs only inside initialize(); the readers of the list take
  // no lock either.
  ctx().countries = MainServerCountryCode::fromJson(bytes, ok);
}

const QList<DeviceProfile*>& ClientContext::devProfiles() { return ctx().profiles; }

DeviceProfile* ClientContext::queryDevProfile(const QString& productKey) {
  Context& c = ctx();
  // The default profiles are made on first use, on whichever thread asks.
  QMutexLocker guard(&c.lock);
  // Loaded profiles come first, and of two with the same key the earlier one wins.
  for (DeviceProfile* p : c.profiles)
    if (p->productKey == productKey) return p;
  // For a new key the operator inserts a null pointer, and the reference lets the lines below fill
  // that slot. Later queries for the key therefore return the same object. The lock covers the
  // lookup, not what a caller does with the profile afterwards.
  DeviceProfile*& d = c.defaults[productKey];
  if (!d) {
    d = new DeviceProfile;
    d->productKey = productKey;
    d->notCamera = true;
    d->ptzDirection = 1;
    d->cloudStorage = 0;
    d->cloudVersion = "0.0.1";
    d->videoSolutions = DeviceProfile::defaultVideoSolutions();
  }
  return d;
}

QString ClientContext::getFileStorage() {
  QString folder = locked(&Context::fileStorage);
  if (!folder.isEmpty()) QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(folder);
  if (folder.isEmpty()) {
    folder = QivAppFS::getUserDataDir();
    Context& c = ctx();
    QMutexLocker guard(&c.lock);
    // Tested again because another thread may have set a folder since the copy was taken. That
    // folder is kept, though this call still returns the user data folder.
    if (c.fileStorage.isEmpty()) c.fileStorage = folder;
  }
  qDebug("getFileStorage flie------------------- %s", qUtf8Printable(folder));
  return folder;
}

void ClientContext::setFileStorage(QString folder) {
  {
    // The block ends the lock before saveConfig(), which takes the same mutex and would otherwise
    // deadlock.
    Context& c = ctx();
    QMutexLocker guard(&c.lock);
    c.fileStorage = folder;
  }
  saveConfig();
}

void ClientContext::saveConfig() {
  const QString languageIni = userFile("language.ini");
  // From here on config.json carries the language, so the older file is no longer needed as a
  // first guess.
  if (QFile::exists(languageIni)) QFile::remove(languageIni);
  QJsonObject o;
  {
    // The lock is held only while the values are copied; the file is written after it is released,
    // so other threads do not wait for the disk.
    Context& c = ctx();
    QMutexLocker guard(&c.lock);
    o.insert("language", c.languageId);
    o.insert("domainAbbreviation", c.country.domainAbbreviation);
    o.insert("filestorage", c.fileStorage);
  }
  if (!writeAtomically(userFile("config.json"), QJsonDocument(o).toJson(QJsonDocument::Indented)))
    qWarning("config.json not written, %s", qUtf8Printable(userFile("config.json")));
}

bool ClientContext::refreshTokenQiv() {
  const QString base = currentMainServerNew().gatewayUrl;
  // Tokens never travel in clear: a gateway that is not https counts as none.
  if (QUrl(base).scheme() != "https") {
    qDebug("refreshTokenQiv no secure gateway address");
    return false;
  }
  QUrl url(joinUrl(base, kRefreshTokenPath));
  // Logged before the query is attached, which keeps the refresh token out of the log.
  qDebug("refreshTokenQiv url %s", qUtf8Printable(url.toString()));
  QUrlQuery query;
  // QUrlQuery leaves '+' alone, which a server reads as a space: encode it too.
  QString token = QString::fromLatin1(QUrl::toPercentEncoding(UserProfile::refreshTokenQiv()));
  // The token is already encoded at this point: "a+b/=" has become "a%2Bb%2F%3D", so none of its
  // characters can be taken for a query separator.
  query.setQuery("refreshToken=" + token);
  url.setQuery(query);

  QByteArray body;
  int status = 0;
  if (!HttpUtility::get(url.toString(QUrl::FullyEncoded), body, status, nullptr, kRequestTimeoutMs)) {
    qDebug("refreshTokenQiv url get false");
    return false;
  }
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  // A body that is not JSON ends here. As with every earlier or later failure in this function,
  // the tokens held by UserProfile stay as they were.
  if (doc.isNull()) return false;
  bool ok = false;
  const RefreshTokenQiv reply = RefreshTokenQiv::fromJson(doc.object(), ok);
  if (!ok) {
    qDebug("refreshTokenQiv parse fail");
    return false;
  }
  if (reply.code != 0) {
    qDebug("refreshTokenQiv get code %d message %s", reply.code, qUtf8Printable(reply.message));
    return false;
  }
  // Both are required, since they are stored as a pair and an empty one would overwrite a token
  // still held.
  if (reply.refresh_token.isEmpty() || reply.token.isEmpty()) {
    qDebug("refreshTokenQiv refresh_token is empty");
    return false;
  }
  UserProfile::setVendorTokens(reply.refresh_token, reply.token);
  qDebug("refreshTokenQiv ok");
  return true;
}

MainServerUrlIndexNew ClientContext::currentMainServerNew() { return locked(&Context::gateway); }

void ClientContext::setMainServerUrlIndexNew(MainServerUrlIndexNew record) {
  Context& c = ctx();
  QMutexLocker guard(&c.lock);
  c.gateway = std::move(record);
}

const QList<LanguagePack*>& ClientContext::languagePacks() { return ctx().packs; }

LanguagePack* ClientContext::queryLanguagePackage(LanguageID id) {
  for (LanguagePack* p : ctx().packs)
    if (p->id == id) return p;
  return nullptr;
}

LanguagePack* ClientContext::currentLanguagePack() {
  // Copied under the lock first; the packs can then be searched without it. The result is null
  // when the stored number matches no pack, as can happen with a number read from config.json.
  const int id = locked(&Context::languageId);
  for (LanguagePack* p : ctx().packs)
    if (p->id == id) return p;
  return nullptr;
}

void ClientContext::setLanguagePack(const LanguagePack* pack) {
  // A null pack, such as a failed queryLanguagePackage() returns, leaves the language alone. The
  // country list is not reloaded and stays in the language chosen at start.
  if (!pack) return;
  Context& c = ctx();
  QMutexLocker guard(&c.lock);
  c.languageId = pack->id;
}

const QList<MainServerCountryCode>& ClientContext::countryCodes() { return ctx().countries; }

MainServerCountryCode ClientContext::queryCountryCode(QString domainAbbreviation) {
  for (const MainServerCountryCode& c : ctx().countries)
    if (c.domainAbbreviation == domainAbbreviation) return c;
  // An unknown abbreviation gives a default record, so callers can tell a miss by its fields, not
  // by a null.
  return MainServerCountryCode();
}

MainServerCountryCode ClientContext::currentCountryCode() { return locked(&Context::country); }

void ClientContext::setCountryCode(MainServerCountryCode country) {
  // Only the abbreviation of the argument counts; the rest is taken from the loaded list. An
  // abbreviation missing there stores a default record in place of the current country.
  MainServerCountryCode found = queryCountryCode(country.domainAbbreviation);
  Context& c = ctx();
  QMutexLocker guard(&c.lock);
  c.country = std::move(found);
}

QString ClientContext::getUserAgreementUrl(QString, QString languageCode) {
  // The document path ends in "/", which joinUrl() keeps, so the language code can follow
  // directly: "en" adds "en/license.html".
  return joinUrl(Deployment::value("document_base_url"), kDocumentPath) + languageCode + "/license.html";
}

QString ClientContext::getPrivacyPolicyUrl(QString, QString languageCode) {
  return joinUrl(Deployment::value("document_base_url"), kDocumentPath) + languageCode + "/privacy.html";
}

void ClientContext::resetForTest() {
  Context& c = ctx();
  QMutexLocker guard(&c.lock);
  // Every profile and pack pointer handed out before is dangling after this. qDeleteAll() frees
  // the objects but leaves the pointers in the containers, hence the clear() calls below.
  qDeleteAll(c.profiles);
  qDeleteAll(c.defaults);
  qDeleteAll(c.packs);
  c.fileStorage.clear();
  c.gateway = MainServerUrlIndexNew();
  c.country = MainServerCountryCode();
  c.profiles.clear();
  c.defaults.clear();
  c.languageId = LANG_CHINESE;
  c.packs.clear();
  c.countries.clear();
  c.initialised = false;
}
