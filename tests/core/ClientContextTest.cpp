#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTranslator>

#include <memory>

#include "CloudFixture.h"
#include "QtTestEnv.h"
#include "core/ClientContext.h"
#include "core/ClientUtility.h"
#include "core/Deployment.h"
#include "core/Logger.h"
#include "core/QivAppFS.h"
#include "core/UserProfile.h"

namespace {

QStringList g_messages;
// qInstallMessageHandler() takes a plain function, which can carry no state, so the messages go to
// a global list.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& msg) { g_messages << msg; }

// Full of characters that mean something in a query. Sent raw, the "&" would end the value after
// "a+b/c=" and make the rest a parameter of its own.
const char kOldToken[] = "a+b/c=&d %e";

// The device-profile document the object-storage fixture serves.
const char kProfiles[] = R"({"devices": [
  {"ProductKey": "pk-cam", "not_camera": false, "ptz_direction": 2, "cloud_storage": 1, "cloud_version": "1.2.0",
   "eventlist": [["1", "motion", "motion_key"], ["2", "short"], ["3", "person", "person_key", "extra"], "x"],
   "video_solution": [["3", "FHD", 1920, 1080], [3, "N", 1, 1], ["4", "few", 5], ["7", "L", 1280, 720, 9]]},
  {"ProductKey": "pk-plain"},
  {"ProductKey": "pk-cam", "ptz_direction": 9},
  7
]})";

std::string modelJson() {
  QJsonObject storage;
  storage.insert(ClientContext::devProfilePath(), QJsonDocument::fromJson(kProfiles).object());
  QJsonObject account;
  account.insert("refreshTokenQiv", kOldToken);
  QJsonObject model;
  model.insert("object_storage", storage);
  model.insert("account", account);
  return QJsonDocument(model).toJson().toStdString();
}

// One set of services serves all the tests, as their request logs do, while files, settings and
// context are made new for each test.
class ClientContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qivtest::CloudFixture::Options o;
    o.services = {"vendor_gateway", "object_storage"};
    o.modelJson = modelJson();
    cloud_ = new qivtest::CloudFixture(o);
    // Taken before any test adds a CA, so that trustOnly() has a clean configuration to return to.
    original_ = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  // Leaves the context reset but not initialized, so that a test can first write the files
  // initialize() is to read. The folder is emptied before that, or a profile or config file from
  // an earlier test would be picked up.
  void SetUp() override {
    ASSERT_TRUE(cloud_->ok()) << cloud_->error();
    QDir(QivAppFS::getUserDataDir()).removeRecursively();
    QDir().mkpath(QivAppFS::getUserDataDir());
    // The default locale is global and one test changes it; it also decides the language when no
    // file does.
    QLocale::setDefault(QLocale("en_US"));
    useSettings(storageBase());
    ClientContext::resetForTest();
    g_messages.clear();
  }
  // Puts back Qt's own handler even when a test ended early on a fatal assertion while capturing.
  void TearDown() override { qInstallMessageHandler(nullptr); }

  static QString storageBase() { return QString::fromStdString(cloud_->baseUrl("object_storage")); }
  static QString gatewayBase() { return QString::fromStdString(cloud_->baseUrl("vendor_gateway")); }
  // Trusts this fixture's CA on top of the original roots only, so CAs of
  // other fixtures never pile up in the default configuration.
  static void trustOnly(const std::string& caFile, QJsonObject s) {
    // The order counts: the default configuration goes back to the original first, and apply()
    // comes last because it works from the settings just given.
    QSslConfiguration::setDefaultConfiguration(*original_);
    s.insert("ca_bundle", QString::fromStdString(caFile));
    Deployment::setForTest(s);
    Deployment::apply();
  }
  // The storage address is a parameter so that a test can point it at a dead port and keep
  // everything else the same.
  static void useSettings(const QString& storage) {
    QJsonObject s;
    s.insert("object_storage_base_url", storage);
    s.insert("document_base_url", "https://docs.example.test/");
    trustOnly(cloud_->caFile(), s);
  }
  static QString userFile(const QString& name) { return QivAppFS::getUserDataDir() + "/" + name; }
  // Returns void because ASSERT_TRUE can only be used in such a function. A failed open ends this
  // helper, not the test that called it.
  static void write(const QString& name, const QByteArray& data) {
    QFile f(userFile(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // A missing file and a broken one both give an empty object, so a check for a missing key should
  // use a default that no real value has.
  static QJsonObject readConfig() {
    QFile f(userFile("config.json"));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
  }
  // Captures only what initialize() logs. The list is emptied first, so logged() cannot match a
  // line from an earlier call.
  static void initCapturing() {
    g_messages.clear();
    qInstallMessageHandler(captureMessages);
    ClientContext::initialize();
    qInstallMessageHandler(nullptr);
  }
  // Compares only the start of each message, because some end in details that vary.
  static bool logged(const QString& start) {
    for (const QString& m : g_messages)
      if (m.startsWith(start)) return true;
    return false;
  }
  // The log holds one JSON object per line. The empty piece after the last newline parses to an
  // object without a path, so it is not counted for a real path.
  static int requestCount(const std::string& service, const QString& path) {
    int n = 0;
    for (const QByteArray& line : QByteArray::fromStdString(cloud_->requestLog(service)).split('\n'))
      if (QJsonDocument::fromJson(line).object()["path"].toString() == path) ++n;
    return n;
  }
  static QJsonObject lastRequest(const std::string& service) {
    QJsonObject last;
    // Without the check for empty lines, the piece after the final newline would replace the last
    // request with an empty object.
    for (const QByteArray& line : QByteArray::fromStdString(cloud_->requestLog(service)).split('\n'))
      if (!line.isEmpty()) last = QJsonDocument::fromJson(line).object();
    return last;
  }

  static qivtest::CloudFixture* cloud_;
  static QSslConfiguration* original_;
};
qivtest::CloudFixture* ClientContextTest::cloud_ = nullptr;
QSslConfiguration* ClientContextTest::original_ = nullptr;

TEST_F(ClientContextTest, LocaleDecidesTheLanguageWithoutSettingsFiles) {
  struct Row {
    const char* locale;
    LanguageID id;
  };
  // Both Chinese locales give Chinese; German has no pack and falls to English.
  for (const Row& r : {Row{"zh_TW", LANG_CHINESE}, Row{"zh_CN", LANG_CHINESE}, Row{"en_US", LANG_ENGLISH},
                       Row{"de_DE", LANG_ENGLISH}}) {
    SCOPED_TRACE(r.locale);
    QLocale::setDefault(QLocale(r.locale));
    // Each row starts from a reset context, so the language is decided again from the new locale.
    ClientContext::resetForTest();
    ClientContext::initialize();
    ASSERT_NE(ClientContext::currentLanguagePack(), nullptr);
    EXPECT_EQ(ClientContext::currentLanguagePack()->id, r.id);
    // The country is "CN" for the English rows too, so it does not follow the locale. Its empty
    // name shows that only the abbreviation was filled in, not a row of the country list.
    EXPECT_EQ(ClientContext::currentCountryCode().domainAbbreviation, "CN");
    EXPECT_TRUE(ClientContext::currentCountryCode().areaName.isEmpty());
  }
  // No folder chosen: the user data folder, recorded by the next save.
  EXPECT_EQ(ClientContext::getFileStorage(), QivAppFS::getUserDataDir());
  ClientContext::saveConfig();
  const QJsonObject c = readConfig();
  EXPECT_EQ(c["filestorage"].toString(), QivAppFS::getUserDataDir());
  // The last row was German, hence English. The default of -1 tells a missing entry from a stored
  // id.
  EXPECT_EQ(c["language"].toInt(-1), LANG_ENGLISH);
  EXPECT_EQ(c["domainAbbreviation"].toString(), "CN");

  const QList<LanguagePack*>& packs = ClientContext::languagePacks();
  ASSERT_EQ(packs.size(), 2);
  EXPECT_EQ(packs[0]->displayName, QString::fromUtf8("中文"));
  EXPECT_EQ(packs[1]->translations, (QStringList{":/res/lang/vadido_en_AM.qm", ":/res/lang/QIVWidgets_en.qm"}));
  // The query returns the pack held in the list, not a copy, so pointers can be compared.
  EXPECT_EQ(ClientContext::queryLanguagePackage(LANG_CHINESE), packs[0]);
}

TEST_F(ClientContextTest, OlderLanguageFileThenConfigJsonOverride) {
  write("language.ini", "[Setting]\nLanguage=chinese\n");
  ClientContext::initialize();
  // The file wins over the en_US locale set in SetUp().
  EXPECT_EQ(ClientContext::currentLanguagePack()->id, LANG_CHINESE);
  // With the older file present, the storage folder defaults to the desktop and the country stays
  // empty, unlike the defaults without any file.
  EXPECT_EQ(ClientContext::getFileStorage(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  EXPECT_TRUE(ClientContext::currentCountryCode().domainAbbreviation.isEmpty());
  ClientContext::setFileStorage("/data/chosen");  // saves, and drops the older file
  EXPECT_FALSE(QFile::exists(userFile("language.ini")));
  EXPECT_EQ(readConfig()["filestorage"].toString(), "/data/chosen");

  ClientContext::resetForTest();
  // Both files are present and disagree, which shows that config.json wins: language 1 is English
  // although the older file says Chinese.
  write("language.ini", "[Setting]\nLanguage=Chinese\n");
  write("config.json", R"({"language": 1, "domainAbbreviation": "US", "filestorage": "/data/x"})");
  ClientContext::initialize();
  EXPECT_EQ(ClientContext::currentLanguagePack()->id, LANG_ENGLISH);
  EXPECT_EQ(ClientContext::currentCountryCode().domainAbbreviation, "US");
  EXPECT_EQ(ClientContext::getFileStorage(), "/data/x");
  // English country list.
  EXPECT_EQ(ClientContext::queryCountryCode("CN").areaName, "China");

  ClientContext::resetForTest();
  write("config.json", R"({"filestorage": "/data/y"})");  // no language: Chinese
  ClientContext::initialize();
  EXPECT_EQ(ClientContext::currentLanguagePack()->id, LANG_CHINESE);
  EXPECT_EQ(ClientContext::queryCountryCode("CN").areaName, QString::fromUtf8("中国"));

  ClientContext::resetForTest();
  write("config.json", R"({"language": 5})");  // matches no pack: Chinese countries
  ClientContext::initialize();
  // An unknown id leaves no current pack, so callers have to be ready for null here.
  EXPECT_EQ(ClientContext::currentLanguagePack(), nullptr);
  EXPECT_EQ(ClientContext::queryCountryCode("DE").areaName, QString::fromUtf8("德国"));
}

TEST_F(ClientContextTest, CountryListsAreCompleteAndSetCountryTakesTheListRow) {
  // The language decides which of the two country lists is loaded, so the same checks run on both.
  for (const char* cfg : {R"({"language": 0})", R"({"language": 1})"}) {
    ClientContext::resetForTest();
    write("config.json", cfg);
    ClientContext::initialize();
    const QList<MainServerCountryCode>& list = ClientContext::countryCodes();
    EXPECT_GT(list.size(), 200);
    const QRegularExpression digits("^[0-9]{1,4}$"), iso3("^[A-Z]{3}$"), iso2("^[A-Z]{2}$"), py("^[a-z]+$");
    for (const MainServerCountryCode& c : list) {
      EXPECT_TRUE(digits.match(c.code).hasMatch()) << c.domainAbbreviation.toStdString();
      EXPECT_TRUE(iso3.match(c.isoCode).hasMatch()) << c.domainAbbreviation.toStdString();
      EXPECT_TRUE(iso2.match(c.domainAbbreviation).hasMatch()) << c.isoCode.toStdString();
      EXPECT_TRUE(py.match(c.pinyin).hasMatch()) << c.domainAbbreviation.toStdString();
      EXPECT_FALSE(c.areaName.isEmpty());
    }
    const MainServerCountryCode us = ClientContext::queryCountryCode("US");
    EXPECT_EQ(us.code, "1");
    EXPECT_EQ(us.isoCode, "USA");
    EXPECT_EQ(ClientContext::queryCountryCode("CN").code, "86");
  }
  // Only the abbreviation is filled in; the dialling code "49" found afterwards must come from the
  // list row.
  MainServerCountryCode ask;
  ask.domainAbbreviation = "DE";
  ClientContext::setCountryCode(ask);
  EXPECT_EQ(ClientContext::currentCountryCode().code, "49");
  ask.domainAbbreviation = "XX";
  ClientContext::setCountryCode(ask);
  // An unknown abbreviation clears the country instead of keeping Germany.
  EXPECT_TRUE(ClientContext::currentCountryCode().domainAbbreviation.isEmpty());
  ClientContext::saveConfig();
  // The cleared country is saved as an empty text, not left out. "unset" would come back if the
  // value were missing or not a string.
  EXPECT_TRUE(readConfig().contains("domainAbbreviation"));
  EXPECT_EQ(readConfig()["domainAbbreviation"].toString("unset"), "");
}

TEST_F(ClientContextTest, DeviceProfilesFromTheDocumentThenFromTheCachedCopy) {
  initCapturing();
  // Four is the length of the array: the second "pk-cam" and the bare number 7 count too.
  EXPECT_TRUE(logged("there are 4 devices in p2p_type")) << g_messages.join("\n").toStdString();
  const QJsonObject req = lastRequest("object_storage");
  // The guid in the query is a UUID in braces, 36 characters between them.
  EXPECT_EQ(req["path"].toString(), QString("/") + ClientContext::devProfilePath());
  EXPECT_TRUE(QRegularExpression("^\\{[0-9a-f-]{36}\\}$").match(req["query"].toObject()["guid"].toString()).hasMatch())
      << req["query"].toObject()["guid"].toString().toStdString();
  const QByteArray cached = [] {
    QFile f(userFile("device_profile.json"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  // Compares the parsed documents, so spacing and key order in the cached bytes do not matter.
  EXPECT_EQ(QJsonDocument::fromJson(cached), QJsonDocument::fromJson(kProfiles));

  // Run once on the downloaded document and once on the cached copy, which must give the same
  // profiles. A failed ASSERT leaves only the lambda.
  auto check = [] {
    ASSERT_EQ(ClientContext::devProfiles().size(), 4);
    const DeviceProfile* cam = ClientContext::queryDevProfile("pk-cam");
    EXPECT_EQ(cam, ClientContext::devProfiles()[0]);  // the first of two entries wins
    EXPECT_EQ(cam->ptzDirection, 2);
    EXPECT_EQ(cam->cloudStorage, 1);
    EXPECT_EQ(cam->cloudVersion, "1.2.0");
    EXPECT_FALSE(cam->notCamera);
    // Of four entries two remain: ["2", "short"] lacks its third element and "x" is no list. The
    // extra fourth element of the "person" entry does no harm.
    ASSERT_EQ(cam->eventList.size(), 2);
    EXPECT_EQ(cam->eventList[1].code, "3");
    EXPECT_EQ(cam->eventList[1].displayKey, "person_key");
    // Of four entries three remain: ["4", "few", 5] is too short, while the sixth element of the
    // last one is ignored.
    ASSERT_EQ(cam->videoSolutions.size(), 3);
    EXPECT_EQ(cam->videoSolutions[0].id, 3);
    EXPECT_EQ(cam->videoSolutions[0].width, 1920);
    EXPECT_EQ(cam->videoSolutions[1].id, 0);  // a number where text belongs
    EXPECT_EQ(cam->videoSolutions[2].height, 720);

    const DeviceProfile* plain = ClientContext::queryDevProfile("pk-plain");
    EXPECT_FALSE(plain->notCamera);
    EXPECT_EQ(plain->ptzDirection, 0);
    // An entry that lists no solutions still gets two defaults, so the list is not empty for it.
    ASSERT_EQ(plain->videoSolutions.size(), 2);
    EXPECT_EQ(plain->videoSolutions[1].name, "HD");
    EXPECT_TRUE(ClientContext::devProfiles()[3]->productKey.isEmpty());  // not an object

    const DeviceProfile* unknown = ClientContext::queryDevProfile("pk-none");
    // The profile made up for an unknown key is kept: asking again gives the same pointer. It
    // counts as not a camera, whereas a listed entry that leaves the flag out, such as "pk-plain",
    // counts as a camera.
    EXPECT_EQ(unknown, ClientContext::queryDevProfile("pk-none"));
    EXPECT_EQ(unknown->productKey, "pk-none");
    EXPECT_TRUE(unknown->notCamera);
    EXPECT_EQ(unknown->ptzDirection, 1);
    EXPECT_EQ(unknown->cloudVersion, "0.0.1");
    ASSERT_EQ(unknown->videoSolutions.size(), 2);
    EXPECT_EQ(unknown->videoSolutions[0].width, 640);
  };
  check();

  // Object storage unreachable (nothing listens on port 1): the cached copy.
  ClientContext::resetForTest();
  // Set after the reset and before initialize(), which makes the request. The cached copy in the
  // user data folder is left in place on purpose.
  useSettings("https://127.0.0.1:1/");
  initCapturing();
  check();

  // No cached copy either: no profiles, every key gets the default.
  QFile::remove(userFile("device_profile.json"));
  // The dead storage address is still in force, so neither source has a document now.
  ClientContext::resetForTest();
  initCapturing();
  EXPECT_TRUE(logged("invalid device profile bytes, ")) << g_messages.join("\n").toStdString();
  EXPECT_TRUE(logged("there are 0 devices in p2p_type"));
  EXPECT_TRUE(ClientContext::devProfiles().isEmpty());
  EXPECT_TRUE(ClientContext::queryDevProfile("pk-cam")->notCamera);
}

TEST_F(ClientContextTest, GatewayRecordFromGatewayJson) {
  initCapturing();
  EXPECT_TRUE(logged("local gateway not exist, "));
  EXPECT_TRUE(ClientContext::currentMainServerNew().gatewayUrl.isEmpty());

  ClientContext::resetForTest();
  // The file has the form of a gateway reply: the record lies under "result", not at the top.
  write("gateway.json", R"({"code": 0, "message": "ok", "result": {"gatewayUrl": "https://gw.example.test/",
                            "abbreviation": "US", "domainAbbreviation": "US", "existWhiteList": true}})");
  ClientContext::initialize();
  const MainServerUrlIndexNew g = ClientContext::currentMainServerNew();
  EXPECT_EQ(g.gatewayUrl, "https://gw.example.test/");
  EXPECT_EQ(g.abbreviation, "US");
  EXPECT_TRUE(g.existWhiteList);

  ClientContext::resetForTest();
  write("gateway.json", "not json");
  ClientContext::initialize();
  // Text that does not parse gives an empty record, the same as no file at all.
  EXPECT_TRUE(ClientContext::currentMainServerNew().gatewayUrl.isEmpty());
}

TEST_F(ClientContextTest, AgreementAndPrivacyAddresses) {
  // The first argument does not affect the address: a text here and a null string below both give
  // "cn" in the path. The second argument picks the language folder, and the host comes from
  // document_base_url in useSettings().
  EXPECT_EQ(ClientContext::getUserAgreementUrl("ignored", "en"),
            "https://docs.example.test/doc/app/com/pelatrix/lumenoden/privacy/cn/en/license.html");
  EXPECT_EQ(ClientContext::getPrivacyPolicyUrl(QString(), "zh"),
            "https://docs.example.test/doc/app/com/pelatrix/lumenoden/privacy/cn/zh/privacy.html");
}

TEST_F(ClientContextTest, RefreshTokenRenewsBothTokensAndNeverLogsThem) {
  ClientContext::initialize();
  MainServerUrlIndexNew g;
  g.gatewayUrl = gatewayBase();
  // The renewal goes to the gateway set here, so this has to come before the call.
  ClientContext::setMainServerUrlIndexNew(g);
  UserProfile::setRefreshTokenQiv(kOldToken);
  UserProfile::setServiceToken("svc-before");

  const QString logPath = userFile("QivoraLog.txt");
  // The level is shared by all loggers, so it is put back after the block.
  const QtMsgType level = Logger::level_;
  {
    Logger log("QivoraLog.txt");
    // At the debug level the search for tokens below covers the most detailed messages too.
    Logger::setLevel(QtDebugMsg);
    EXPECT_TRUE(ClientContext::refreshTokenQiv());
    EXPECT_EQ(UserProfile::refreshTokenQiv(), "qiv-refresh-r1");
    EXPECT_EQ(UserProfile::serviceToken(), "svc-token-r1");
    // The gateway got the token exactly, percent-encoded on the way.
    const QJsonObject req = lastRequest("vendor_gateway");
    EXPECT_EQ(req["path"].toString(), "/oauth/qiv/jwt/refresh/token");
    // The fixture logs the decoded value, so equality shows that each special character survived
    // the trip.
    EXPECT_EQ(req["query"].toObject()["refreshToken"].toString(), kOldToken);

    // The old token no longer works: false, tokens unchanged.
    UserProfile::setRefreshTokenQiv(kOldToken);
    // The first renewal replaced this token with "qiv-refresh-r1" at the gateway, so using it
    // again is refused.
    EXPECT_FALSE(ClientContext::refreshTokenQiv());
    EXPECT_EQ(UserProfile::serviceToken(), "svc-token-r1");
  }
  Logger::setLevel(level);
  // Read after the block has ended, when the logger that writes the file has been destroyed.
  QFile f(logPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // The newline right after the path shows that the address is logged without its query, which
  // holds the token.
  EXPECT_TRUE(text.contains("refreshTokenQiv url " + gatewayBase().toUtf8() + "oauth/qiv/jwt/refresh/token\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("refreshTokenQiv ok"));
  EXPECT_TRUE(text.contains("refreshTokenQiv parse fail"));
  // "a%2Bb" is the start of the old token in its encoded form, which a search for the raw text
  // would miss.
  for (const QByteArray& secret : {QByteArray(kOldToken), QByteArray("a%2Bb"), QByteArray("qiv-refresh-r1"),
                                   QByteArray("svc-token-r1")})
    EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
}

TEST_F(ClientContextTest, RefreshTokenRefusesAGatewayThatIsNotHttps) {
  ClientContext::initialize();
  MainServerUrlIndexNew g;
  // Host and port stay those of the running gateway; only the scheme differs.
  g.gatewayUrl = gatewayBase().replace("https://", "http://");
  ClientContext::setMainServerUrlIndexNew(g);
  UserProfile::setRefreshTokenQiv("qiv-refresh-r1");
  UserProfile::setServiceToken("svc-kept");
  // The request log is shared by the whole suite, so the count is compared with the one before the
  // call, not with zero.
  const int before = requestCount("vendor_gateway", "/oauth/qiv/jwt/refresh/token");
  EXPECT_FALSE(ClientContext::refreshTokenQiv());
  EXPECT_EQ(requestCount("vendor_gateway", "/oauth/qiv/jwt/refresh/token"), before);
  EXPECT_EQ(UserProfile::serviceToken(), "svc-kept");
  // An empty address is refused as well.
  g.gatewayUrl.clear();
  ClientContext::setMainServerUrlIndexNew(g);
  EXPECT_FALSE(ClientContext::refreshTokenQiv());
}

TEST_F(ClientContextTest, RefreshTokenWithAnEmptyTokenInTheReplyChangesNothing) {
  qivtest::CloudFixture::Options o;
  o.services = {"vendor_gateway"};
  // A forced reply that reports success and brings a new refresh token but an empty service token.
  // The shared services are left alone; this test starts its own gateway.
  o.modelJson = R"({"behaviour": {"vendor_gateway": {"refresh_token":
      {"code": 0, "message": "success", "result": {"code": 0, "refresh_token": "new-r", "token": ""}}}}})";
  qivtest::CloudFixture forced(o);
  ASSERT_TRUE(forced.ok()) << forced.error();
  // The second fixture has its own CA; without trusting it the TLS handshake would fail and the
  // reply would not be seen.
  trustOnly(forced.caFile(), QJsonObject());
  MainServerUrlIndexNew g;
  g.gatewayUrl = QString::fromStdString(forced.baseUrl("vendor_gateway"));
  ClientContext::setMainServerUrlIndexNew(g);
  UserProfile::setRefreshTokenQiv("r-before");
  UserProfile::setServiceToken("s-before");
  g_messages.clear();
  qInstallMessageHandler(captureMessages);
  EXPECT_FALSE(ClientContext::refreshTokenQiv());
  qInstallMessageHandler(nullptr);
  EXPECT_TRUE(logged("refreshTokenQiv refresh_token is empty")) << g_messages.join("\n").toStdString();
  // The two tokens change together or not at all: "new-r" is dropped because its partner is empty.
  EXPECT_EQ(UserProfile::refreshTokenQiv(), "r-before");
  EXPECT_EQ(UserProfile::serviceToken(), "s-before");
}

TEST_F(ClientContextTest, InstallLanguagePackSkipsAMissingFile) {
  LanguagePack pack;
  pack.translations = QStringList{":/res/lang/vadido_en_AM.qm", ":/res/lang/missing.qm"};
  // Translators may already hang on the application object, so only the difference is checked.
  const int before = QCoreApplication::instance()->findChildren<QTranslator*>().size();
  qInstallMessageHandler(captureMessages);
  ClientUtility::installLanguagePack(&pack);
  qInstallMessageHandler(nullptr);
  // Objects given to deleteLater() go away only when their event is delivered. No event loop runs
  // here, so the events are sent by hand before counting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Two files are listed and one exists, so one translator is added; the missing file is logged
  // and does not stop the other.
  EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>().size(), before + 1);
  EXPECT_TRUE(g_messages.contains("{4B797842-18EA-43A9-8A3D-94D5BED6011D}, :/res/lang/missing.qm"))
      << g_messages.join("\n").toStdString();
}

TEST_F(ClientContextTest, FirmwareVersionText) {
  int a = -1, b = -1;
  // The dots are dropped and the digits joined, so "1.2.3" gives 123; the part after the
  // underscore is the second number.
  EXPECT_TRUE(ClientUtility::ParseFirmwareVersion("1.2.3_45", a, b));
  EXPECT_EQ(a, 123);
  EXPECT_EQ(b, 45);
  // A third part is allowed and ignored: "2.0" gives 20 and "7" gives 7.
  EXPECT_TRUE(ClientUtility::ParseFirmwareVersion("2.0_7_beta", a, b));
  EXPECT_EQ(a, 20);
  EXPECT_EQ(b, 7);
  a = b = -1;
  // One part, four parts and empty text are all refused.
  for (const char* bad : {"1.2.3", "1_2_3_4", ""}) EXPECT_FALSE(ClientUtility::ParseFirmwareVersion(bad, a, b)) << bad;
  // A refused text leaves the output at the -1 set before the loop.
  EXPECT_EQ(a, -1);
}

}  // namespace
