/*
 * Gives a sign-in test its surroundings and reads back what the client sent. Constructing an Env
 * starts one emulator that serves both gateways; useLanguage then points the deployment settings
 * at its ports, empties the user data directory and rebuilds the client context. Scripted answers
 * and IoT settings reach the running emulator by HTTP POST, while recorded requests are read from
 * its logs. mark() notes how far those logs have grown, and requests() and iotRequests() return
 * only what came later.
 */
#include "TestTime.h"
#include "SigninTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTranslator>

#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/QIVKeyChain.h"
#include "core/QivAppFS.h"
#include "KeychainIsolation.h"

namespace signintest {

const char* modelJson() {
  // The IoT gateway expects the country each sign-in hands the SDK: the
  // abbreviation of the region signed in to.
  return R"({
  "iot": {"countryCode": ["CN", "US"]},
  "accounts": [
    {"uid": "u-cn-1", "phone": "13800000000", "email": "owner@example.test", "password": "correct horse",
     "region": "CN", "code": "123456", "serviceToken": "svc-token-cn", "refreshTokenQiv": "qiv-refresh-cn"},
    {"uid": "u-us-2", "phone": "2025550100", "email": "a+b@x.test", "password": "pw-us-secret",
     "region": "US", "code": "654321", "serviceToken": "svc-token-us", "refreshTokenQiv": "qiv-refresh-us"},
    {"uid": "u-us-3", "phone": "2025550111", "email": "only@x.test", "password": "pw-refresh-only",
     "region": "US", "code": "111222", "serviceToken": "", "refreshTokenQiv": "qiv-refresh-only"}
  ]
})";
}

// A failed start does not throw, so check ok() before using the Env; useLanguage is a separate
// call.
Env::Env(const char* model) {
  // The dialog forgets the stored account: a keychain service of this test
  // process's own keeps that away from the other sign-in test programs that
  // ctest runs beside it.
  QIVKeyChain::setServiceNameForTest(qivtest::keychainServiceForTest() + ".signin");
  qivtest::CloudFixture::Options o({"vendor_gateway", "iot_gateway"}, model);
  cloud_ = std::make_unique<qivtest::CloudFixture>(o);
}

Env::~Env() = default;

QString Env::base() const { return QString::fromStdString(cloud_->baseUrl("vendor_gateway")); }

void Env::useLanguage(const QString& language) {
  // Captured at the first call and put back on every call, so settings an earlier call left in the
  // default do not carry over.
  static const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
  QSslConfiguration::setDefaultConfiguration(original);
  QJsonObject s;
  s.insert("ca_bundle", QString::fromStdString(cloud_->caFile()));
  s.insert("app_key", "28776013");
  s.insert("app_secret", "a1c1035033bb7e34a562fcfc8ca93b7d");
  // The base without its slash: the path's own slash is then doubled, as
  // in deployments whose base ends in "/".
  s.insert("region_service_base_url", base().chopped(1));
  s.insert("china_gateway_base_url", base() + "cn/");
  s.insert("document_base_url", base() + "docs/");
  s.insert("staging_document_base_url", base() + "docs-staging/");
  s.insert("sdk", sdkSettings("signin-test-key", "signin-test-iv"));
  Deployment::setForTest(s);
  Deployment::apply();

  // Emptied before the context is initialised, so files left by an earlier test cannot reach the
  // new context.
  QDir(QivAppFS::getUserDataDir()).removeRecursively();
  QDir().mkpath(QivAppFS::getUserDataDir());
  QLocale::setDefault(QLocale(language == "en" ? "en_US" : "zh_CN"));
  ClientContext::resetForTest();
  ClientContext::initialize();

  // Static because installed translators outlive the Env that loaded them: the next call, even on
  // another Env, must take them out before the new language goes in.
  static QList<QTranslator*> installed;
  for (QTranslator* t : installed) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  installed.clear();
  const QStringList files = language == "en"
                                ? QStringList{":/res/lang/vadido_en_AM.qm", ":/res/lang/QIVWidgets_en.qm"}
                                : QStringList{":/res/lang/vadido_zh_CN.qm", ":/res/lang/QIVWidgets_zh.qm"};
  for (const QString& f : files) {
    auto* t = new QTranslator;
    if (t->load(f)) {
      QCoreApplication::installTranslator(t);
      installed << t;
    } else {
      // A file that fails to load is skipped without an error, and its texts stay untranslated.
      delete t;
    }
  }
}

QString Env::iotBase() const { return QString::fromStdString(cloud_->baseUrl("iot_gateway")).chopped(1); }

QJsonObject Env::sdkSettings(const QString& key, const QString& iv) const {
  QJsonObject sdk{{"encode.key", key}, {"encode.iv", iv}};
  // All four regions lead to the same emulator: iot.gateway.us and iot.login.us, for example, both
  // hold iotBase().
  for (const char* region : {"cn", "sg", "us", "de"}) {
    sdk.insert(QString("iot.gateway.") + region, iotBase());
    sdk.insert(QString("iot.login.") + region, iotBase());
  }
  return sdk;
}

namespace {
bool postJson(const QString& url, const QJsonObject& body) {
  QByteArray reply;
  int status = 0;
  HttpUtility::KnownHeaders headers;
  headers.insert(QNetworkRequest::ContentTypeHeader, "application/json");
  return HttpUtility::post(url, QString::fromUtf8(QJsonDocument(body).toJson()), reply, status, nullptr, &headers,
                           nullptr, qivtest::giveUpMs(5000));
}
}  // namespace

// Both gateways share one model: the vendor gateway's merge reaches the IoT
// gateway's settings and scripts too.
bool Env::setIot(const QJsonObject& iot) { return postJson(base() + "_test/merge", {{"iot", iot}}); }

// The paths are nested under the service's name, so {"/x": ...} is sent as {"behaviour":
// {"iot_gateway": {"/x": ...}}}.
bool Env::scriptIot(const QJsonObject& paths) {
  return postJson(base() + "_test/merge", {{"behaviour", QJsonObject{{"iot_gateway", paths}}}});
}

QList<QJsonObject> Env::iotRequests(const QString& path) const {
  QList<QJsonObject> all;
  const QStringList lines = QString::fromStdString(cloud_->requestLog("iot_gateway")).split('\n');
  for (const QString& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    if (!o.isEmpty()) all << o;
  }
  QList<QJsonObject> out;
  // iot_marked_ counts requests of every path, so the marked ones are cut off before the path
  // filter; filtering first would drop too many.
  for (const QJsonObject& o : all.mid(iot_marked_))
    if (o.value("path").toString() == path) out << o;
  return out;
}

bool Env::script(const QJsonObject& routes) {
  QByteArray reply;
  int status = 0;
  HttpUtility::KnownHeaders headers;
  headers.insert(QNetworkRequest::ContentTypeHeader, "application/json");
  return HttpUtility::post(base() + "_test/signin", QString::fromUtf8(QJsonDocument(routes).toJson()), reply, status,
                           nullptr, &headers, nullptr, qivtest::giveUpMs(5000));
}

void Env::mark() {
  // requests() already leaves out the marked ones, so the old mark is added back: with 3 marked
  // and 5 in the log it returns 2, and 2 + 3 gives 5. The IoT mark below is a fresh count of the
  // whole log and needs no such sum.
  marked_ = static_cast<int>(requests().size()) + marked_;
  iot_marked_ = static_cast<int>(
      QString::fromStdString(cloud_->requestLog("iot_gateway")).split('\n', Qt::SkipEmptyParts).size());
}

QList<QJsonObject> Env::requests() const {
  QList<QJsonObject> all;
  const QStringList lines = QString::fromStdString(cloud_->requestLog("vendor_gateway")).split('\n');
  for (const QString& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    const QString path = o.value("path").toString();
    // Only sign-in and region look-ups are kept, and marked_ counts in this filtered list, so
    // changing the filter between mark() and requests() would shift the cut.
    if (path.contains("/oauth/enter/") || path.contains("/api/app_init/region/")) all << o;
  }
  return all.mid(marked_);
}

}  // namespace signintest
