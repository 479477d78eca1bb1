#include "SigninTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSslConfiguration>
#include <QTranslator>

#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/QIVKeyChain.h"
#include "core/QivAppFS.h"

namespace signintest {

const char* modelJson() {
  return R"({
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

Env::Env(const char* model) {
  installStreamFake();
  // The dialog forgets the stored account: a keychain service of this test
  // program's own keeps that away from other tests running beside it.
  QIVKeyChain::setServiceNameForTest("qivora.camera.signin-test");
  qivtest::CloudFixture::Options o({"vendor_gateway"}, model);
  cloud_ = std::make_unique<qivtest::CloudFixture>(o);
}

Env::~Env() = default;

QString Env::base() const { return QString::fromStdString(cloud_->baseUrl("vendor_gateway")); }

void Env::useLanguage(const QString& language) {
  static const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
  QSslConfiguration::setDefaultConfiguration(original);
  QJsonObject s;
  s.insert("ca_bundle", QString::fromStdString(cloud_->caFile()));
  s.insert("app_key", "28776013");
  s.insert("app_secret", "a1f0c3e5b7d9f1e3c5a7b9d1f3e5c7a9");
  // The base without its slash: the path's own slash is then doubled, as
  // in deployments whose base ends in "/".
  s.insert("region_service_base_url", base().chopped(1));
  s.insert("china_gateway_base_url", base() + "cn/");
  s.insert("document_base_url", base() + "docs/");
  s.insert("staging_document_base_url", base() + "docs-staging/");
  QJsonObject sdk;
  sdk.insert("encode.key", "signin-test-key");
  sdk.insert("encode.iv", "signin-test-iv");
  s.insert("sdk", sdk);
  Deployment::setForTest(s);
  Deployment::apply();

  QDir(QivAppFS::getUserDataDir()).removeRecursively();
  QDir().mkpath(QivAppFS::getUserDataDir());
  QLocale::setDefault(QLocale(language == "en" ? "en_US" : "zh_CN"));
  ClientContext::resetForTest();
  ClientContext::initialize();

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
      delete t;
    }
  }
}

bool Env::script(const QJsonObject& routes) {
  QByteArray reply;
  int status = 0;
  HttpUtility::KnownHeaders headers;
  headers.insert(QNetworkRequest::ContentTypeHeader, "application/json");
  return HttpUtility::post(base() + "_test/signin", QString::fromUtf8(QJsonDocument(routes).toJson()), reply, status,
                           nullptr, &headers, nullptr, 5000);
}

void Env::mark() { marked_ = static_cast<int>(requests().size()) + marked_; }

QList<QJsonObject> Env::requests() const {
  QList<QJsonObject> all;
  const QStringList lines = QString::fromStdString(cloud_->requestLog("vendor_gateway")).split('\n');
  for (const QString& line : lines) {
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    const QString path = o.value("path").toString();
    if (path.contains("/oauth/enter/") || path.contains("/api/app_init/region/")) all << o;
  }
  return all.mid(marked_);
}

}  // namespace signintest
