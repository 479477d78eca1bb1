#include "QtTestEnv.h"
#include "TestTime.h"
#include "ZanTestEnv.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>

#include <cstring>
#include <sstream>

#include "QuellixPullStream/Quex_Stream.h"
#include "SdkSignIn.h"
#include "camera/VadIdoeraClient.h"
#include "cloud/CloudTunables.h"
#include "common/AppKeyEncode/AppKeyEncode.h"
#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/HttpUtility.h"
#include "core/ReplyRecords.h"
#include "core/UserProfile.h"
#include "events/HouseKeepingWorkerZan.h"

namespace zantest {

// The first call settles the service list; withHls on a later call changes nothing. A failed start
// is kept too: nothing is redirected, and callers see it through ok().
Cloud& Cloud::get(bool withHls) {
  static Cloud* c = nullptr;
  if (!c) {
    static Cloud cloud;  // goes at exit: the emulator stops and its folder is removed
    c = &cloud;
    std::vector<std::string> services = {"iot_gateway", "object_storage", "vendor_gateway"};
    if (withHls) services.push_back("hls");
    c->fx_.reset(new qivtest::CloudFixture(qivtest::CloudFixture::Options(services, {}, {}, 280)));
    if (c->fx_->ok()) {
      QJsonObject sdk;
      // Addresses from base() end in a slash, since set() appends its path directly; the SDK
      // settings take the address without it.
      const QString iot = c->base("iot_gateway").chopped(1);
      for (const char* r : {"cn", "sg", "us", "de"}) {
        sdk.insert(QString("iot.gateway.") + r, iot);
        sdk.insert(QString("iot.login.") + r, iot);
      }
      sdk.insert("iot.login.pubkey", QString::fromStdString(
                                         qivtest::readFile(c->fx_->stateDir() + "/iot_login_public.pem")));
      sdk.insert("encode.key", "events-test-key");
      sdk.insert("encode.iv", "events-test-iv");
      // The settings must be in place before apply() is called.
      Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(c->fx_->caFile())},
                                         {"app_key", "28776013"},
                                         {"app_secret", "a1c1035033bb7e34a562fcfc8ca93b7d"},
                                         {"sdk", sdk}});
      Deployment::apply();
      // The SDK's and the program's requests (and the SDK's relay connects)
      // the tests rely on give up at the give-up time, not at the shipped
      // 20 s and 10 s a starved stand-in may take longer over.
      qivtest::GiveSdkTheGiveUpTimes();
      CloudTunables::setRequestTimeoutMsForTest(qivtest::giveUpMs(CloudTunables::kRequestTimeoutMs));
    }
  }
  return *c;
}

QString Cloud::base(const char* service) const { return QString::fromStdString(fx_->baseUrl(service)); }

// The return value is that of the post alone; the reply body and the status are dropped.
bool Cloud::set(const QJsonObject& members) {
  QByteArray reply;
  int status = 0;
  return HttpUtility::post(base("iot_gateway") + "_test/set",
                           QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact)), reply, status,
                           nullptr, nullptr, nullptr, qivtest::giveUpMs(10000));
}

bool Cloud::setIot(const QJsonObject& iot) { return set(QJsonObject{{"iot", iot}}); }

bool Cloud::behave(const QJsonObject& behaviour) { return set(QJsonObject{{"behaviour", behaviour}}); }

// Skips as many non-empty lines as mark() counted: with 3 marked and 5 logged, the last 2 are
// returned. Both count the same way, so blank lines cannot shift the start. A service without a
// mark gives its whole log, and a line that is not a JSON object gives an empty object.
QList<QJsonObject> Cloud::requests(const char* service) const {
  QList<QJsonObject> out;
  std::istringstream in(fx_->requestLog(service));
  std::string line;
  size_t n = 0;
  const auto it = marks_.find(service);
  const size_t skip = it == marks_.end() ? 0 : it->second;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (n++ < skip) continue;
    out << QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  }
  return out;
}

// Remembers positions only; the logs themselves are left as they are.
void Cloud::mark() {
  for (const char* s : {"iot_gateway", "object_storage", "vendor_gateway", "hls"}) {
    std::istringstream in(fx_->requestLog(s));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
      if (!line.empty()) ++n;
    marks_[s] = n;
  }
}

// Only success is remembered, so a call after a failure tries again.
bool Cloud::signIn() {
  if (signedIn_) return true;
  if (!ok()) return false;
  Quex_Stream_SetDomain(Stream_Region_Shanghai);
  char encoded[1024];
  std::memset(encoded, 0, sizeof encoded);
  // The key and secret are the pair get() puts in the deployment settings, but here the secret
  // goes in encoded.
  if (!Quex_Encode_String("a1c1035033bb7e34a562fcfc8ca93b7d", encoded, sizeof encoded)) return false;
  _Stream_AuthCode auth;
  std::memset(&auth, 0, sizeof auth);
  std::strcpy(auth.app_key, "28776013");
  std::strcpy(auth.app_secret, encoded);
  std::strcpy(auth.user_name, "owner@example.test");
  std::strcpy(auth.password, "correct horse");
  // Both are needed: the call returning true and the answer code being 200.
  signedIn_ = Quex_Stream_CreateSessionByAuthEx(&auth) && auth.out_code == 200;
  return signedIn_;
}

// Changes settings of the whole process, so they stay in force for later tests.
void Cloud::useVendorGateway(const QString& abbreviation) {
  MainServerUrlIndexNew gateway;
  gateway.gatewayUrl = base("vendor_gateway");
  gateway.abbreviation = abbreviation;
  ClientContext::setMainServerUrlIndexNew(gateway);
  UserProfile::setServiceToken("svc-token-0001");
  UserProfile::setIdentityId("identity-0001");
  UserProfile::setRefreshTokenQiv("qiv-refresh-0001");
}

// The text is a quarter of the height, 30 pixels for a picture 120 high, so a picture with text
// must be at least 4 high. JPEG is lossy: pixels read back may differ slightly from the colour.
QByteArray jpeg(int w, int h, const QColor& color, const QString& text) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(color);
  if (!text.isEmpty()) {
    // The painter ends with this block, before the image is saved.
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(h / 4);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, text);
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 80);
  return bytes;
}

QJsonObject hexFile(const QByteArray& bytes) { return QJsonObject{{"hex", QString::fromLatin1(bytes.toHex())}}; }

QString localText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs).toString("yyyy-MM-dd hh:mm:ss");
}

// The offset of 28800 seconds is 8 hours, whatever the machine's zone: 0 gives "1970-01-01
// 08:00:00". localText() agrees with it only where local time is UTC+8.
QString serverText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, 28800).toString("yyyy-MM-dd hh:mm:ss");
}

// Stops at the first step that fails and returns its text. The empty behaviour clears what an
// earlier test forced on the shared cloud.
std::string Cloud::readyForEventVideo() {
  if (!ok()) return "the stand-in cloud did not start: " + error();
  if (!signIn()) return "the sign-in failed";
  useVendorGateway("CN");
  if (!behave({})) return "the behaviour was not reset";
  const QJsonObject plan{{"code", 0}, {"state", 1}, {"lifecycle", 7}};
  if (!set({{"cloudStorage", QJsonObject{{"iot-cam-1", QJsonObject{{"plan", plan}}}}}}))
    return "the cloud storage plan was not set";
  return {};
}

CameraRecord eventCamera(const QString& nickName) {
  CameraRecord c;
  // Must match the key of the storage plan set in readyForEventVideo().
  c.iotId = "iot-cam-1";
  c.productKey = "pk-cam";
  c.nickName = nickName;
  c.status = 1;
  c.owned = 1;
  return c;
}

// Needs the QApplication to exist already, as the style sheet is set on it.
void prepareEventDialogs() {
  registerHouseKeepingZanTypes();
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
}

// The object is deleted only after the wait, which lasts up to 10 seconds. A timeout fails the
// test but still deletes it, and the cleared pointer makes a second call harmless.
void endSession(VadIdoeraClient*& session) {
  if (!session) return;
  session->destroy();
  EXPECT_TRUE(qivtest::waitUntil([session] { return session->isDestroyFinished(); }, 10000))
      << "the camera session's destruction never finished";
  delete session;
  session = nullptr;
}

}  // namespace zantest
