// Shared harness of the vendor-cloud event dialog's tests: the stand-in
// vendor gateway with today's generated sessions, and a look inside the
// dialog.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTranslator>

#include <memory>

#include "CloudFixture.h"
#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/PhotoSnapshot.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "camera/VlcPlayer.h"
#include "cloud/CloudTunables.h"
#include "core/ClientConfig.h"
#include "core/ClientContext.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/UserProfile.h"
#include "events/HouseKeepingWidgetQivora.h"

// Reaches the dialog's parts; a friend of the dialog.
class HouseKeepingWidgetQivoraProbe {
 public:
  explicit HouseKeepingWidgetQivoraProbe(HouseKeepingWidgetQivora* d) : d(d) {}
  HouseKeepingWidgetQivora* d;

  QListWidget* list() const { return d->event_list_; }
  const QList<house_keeping_widget_qivora_event>& events() const { return d->events_; }
  const PictureJobs::Queue& rowPictures() const { return d->rowPictures_; }
  const PictureJobs::Queue& panePicture() const { return d->panePicture_; }
  const QImage& paneImage() const { return d->paneImage_; }
  QWidget* popup() const { return d->type_popup_; }
  QPushButton* dateButton() const { return d->date_btn_; }
  QPushButton* typeButton() const { return d->type_btn_; }
  QPushButton* download() const { return d->download_btn_; }
  QPushButton* playButton() const { return d->play_btn_; }
  QPushButton* pauseButton() const { return d->stop_btn_; }
  QPushButton* soundButton() const { return d->sound_btn_; }
  QLabel* message() const { return d->message_label_; }
  QLabel* picture() const { return d->picture_label_; }
  QWidget* calendar() const { return d->calendar_; }
  XSlider* slider() const { return d->slider_; }
  VlcPlayer* player() const { return d->player_; }
  int expirationButShow() const { return d->expirationButShow; }
  bool downloading() const { return d->downloading; }
  bool loadingVisible() const { return d->loading_ && d->loading_->isVisible(); }
  bool isFullScreen() const { return d->isFullScreen; }
  int seekIndex() const { return d->seekIndex; }
  int seekOffset() const { return d->seekOffset; }
  int seekBase() const { return d->seekBase; }
  int playedTime() const { return d->playedTime; }
  int queued() const { return d->playQueue_.size(); }
  QString currentVideoSession() const { return d->currentVideoEvent_.sessionId; }
  const QList<StorageVideoSession>& rows() const { return d->segmentRows_; }
  void scrollTo(int value) { d->slot_listWidgetAllScrollBar_valueChanged(value); }
  void release(int value) {
    d->slider_->setValue(value);
    d->sliderPressed();
    d->sliderReleased();
  }
  void close() { d->onWidgetClose(); }
};

namespace qivoratest {

using qivtest::waitUntil;

inline QString day() { return QDate::currentDate().toString("yyyyMMdd"); }

// Installs the program's translation files of one language until destroyed.
class Language {
 public:
  explicit Language(bool chinese) {
    auto t = std::make_unique<QTranslator>();
    if (t->load(chinese ? ":/res/lang/vadido_zh_CN.qm" : ":/res/lang/vadido_en_AM.qm")) {
      QCoreApplication::installTranslator(t.get());
      translator_ = std::move(t);
    }
  }
  ~Language() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  bool ok() const { return translator_ != nullptr; }

 private:
  std::unique_ptr<QTranslator> translator_;
};

// The stand-in gateway for a whole test program.
class Cloud {
 public:
  static Cloud& get() {
    static Cloud c;  // goes at exit: the emulator stops and its folder is removed
    return c;
  }
  bool ok() const { return fixture_.ok(); }
  std::string error() const { return fixture_.error(); }
  QString base() const { return QString::fromStdString(fixture_.baseUrl("vendor_gateway")); }

  // Points the program at the emulator with the account's tokens.
  void use() {
    Deployment::setForTest(QJsonObject{{"ca_bundle", QString::fromStdString(fixture_.caFile())}});
    Deployment::apply();
    // Written once: the dialog's tasks read these on pool threads without a
    // lock, and one of an earlier test may still be starting.
    if (ClientContext::currentMainServerNew().gatewayUrl != base()) {
      MainServerUrlIndexNew gateway;
      gateway.gatewayUrl = base();
      ClientContext::setMainServerUrlIndexNew(gateway);
    }
    if (UserProfile::serviceToken() != "svc-token-0001") UserProfile::setServiceToken("svc-token-0001");
    if (UserProfile::identityId() != "identity-0001") UserProfile::setIdentityId("identity-0001");
    // The dialog's requests give up at the give-up time, not at the shipped
    // 10 s a starved stand-in may take longer over.
    CloudTunables::setRequestTimeoutMsForTest(qivtest::giveUpMs(CloudTunables::kRequestTimeoutMs));
  }

  bool control(const char* how, const QString& json, QByteArray* reply = nullptr) {
    QByteArray body;
    int status = 0;
    const bool ok = HttpUtility::post(base() + "_test/" + how, json, body, status, nullptr, nullptr, nullptr, qivtest::giveUpMs(60000));
    if (reply) *reply = body;
    return ok;
  }
  void behave(const char* route, const QString& json) {
    EXPECT_TRUE(control("merge", QString(R"({"behaviour": {"vendor_gateway": {"%1": %2}}})").arg(route, json)));
  }
  void calm() { EXPECT_TRUE(control("set", R"({"behaviour": {}})")); }
  void expiry(const QString& device, int show) {
    EXPECT_TRUE(control("merge", QString(R"({"cloudStorage": {"%1": {"expiry": {"expireTime": 1798761600000,
        "expirationButShow": %2}}}})").arg(device).arg(show)));
  }
  // Adds today's sessions to a device; returns them as stored.
  QJsonArray today(const QString& device, const QJsonArray& sessions) {
    QByteArray reply;
    const QJsonObject spec{{"deviceId", device}, {"sessions", sessions}};
    EXPECT_TRUE(control("today", QJsonDocument(spec).toJson(QJsonDocument::Compact), &reply)) << reply.toStdString();
    return QJsonDocument::fromJson(reply).object().value("sessions").toArray();
  }

  QList<QJsonObject> requests() const {
    QList<QJsonObject> out;
    for (const QByteArray& line : QByteArray::fromStdString(fixture_.requestLog("vendor_gateway")).split('\n'))
      if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
  }
  // How many requests had a path holding `part`.
  int hits(const QString& part) const {
    int n = 0;
    for (const QJsonObject& r : requests()) n += r.value("path").toString().contains(part) ? 1 : 0;
    return n;
  }
  int exact(const QString& path) const {
    int n = 0;
    for (const QJsonObject& r : requests()) n += r.value("path").toString() == path ? 1 : 0;
    return n;
  }
  QList<QJsonObject> bodies(const QString& part) const {
    QList<QJsonObject> out;
    for (const QJsonObject& r : requests()) {
      if (r.value("path").toString().contains(part))
        out << QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
    }
    return out;
  }

 private:
  Cloud() : fixture_(qivtest::CloudFixture::Options({"vendor_gateway"}, {}, {}, 600)) {}
  qivtest::CloudFixture fixture_;
};

inline optParams params(const QString& iotId, const QString& productKey = "pk-cam") {
  optParams o;
  o.name = "Front door";
  o.productKey = productKey;
  o.iotId = iotId;
  return o;
}

// A dialog shown as the tile shows it (modeless here, so the test drives it).
struct Dialog {
  // Shown at once unless `show` is false: a test that shows it its own way
  // (modal, at a place) shows it once, as the tile does, never shown, hidden
  // and shown again in one go (a window manager may take the hide's unmap
  // after the second map and leave the window withdrawn).
  explicit Dialog(const optParams& o, bool show = true) : d(new HouseKeepingWidgetQivora(nullptr, o)), p(d) {
    if (show) d->show();
  }
  ~Dialog() {
    if (!d->isHidden()) p.close();
    delete d;
  }
  // Today's list loaded (its thumbnails may still be coming).
  bool listed(int rows, int ms = 20000) {
    return waitUntil([&] { return p.list()->count() == rows && !p.loadingVisible(); }, ms);
  }
  HouseKeepingWidgetQivora* d;
  HouseKeepingWidgetQivoraProbe p;
};

inline bool playing(Dialog& dlg) {
  return !dlg.p.pauseButton()->isHidden() && dlg.p.player() && dlg.p.player()->isPlaying();
}
inline bool ended(Dialog& dlg) { return !dlg.p.playButton()->isHidden() && dlg.p.pauseButton()->isHidden(); }

// For a device whose events are pictures only. The dialog selects its first
// event when that event's picture comes in; when the picture came in before
// the expiry answer, that selection has already asked for the video, as it
// should (only a later selection is pictures only). Then this waits until
// that video has come (nothing of it is left on the way) and selects the
// event again. Answers whether the first selection came before the answer.
inline bool firstEventSelectedAfterTheExpiryAnswer(Dialog& dlg) {
  const bool both = waitUntil([&] { return dlg.p.list()->currentRow() == 0 && dlg.p.expirationButShow() != 0; }, 10000);
  EXPECT_TRUE(both) << "no first event selected (row " << dlg.p.list()->currentRow() << ") or no expiry answer ("
                    << dlg.p.expirationButShow() << ")";
  if (!both || dlg.p.currentVideoSession().isEmpty()) return false;
  EXPECT_TRUE(waitUntil([&] { return playing(dlg) || ended(dlg); }, 20000))
      << "the selection made before the expiry answer asked for a video that never came";
  dlg.p.list()->setCurrentRow(-1);
  dlg.p.list()->setCurrentRow(0);
  return true;
}

// Saved files of the test, and an empty event cache.
inline QString freshStorage(const QString& name) {
  const QString dir = qivtest::userDataDir() + "/saved-" + name;
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  ClientContext::setFileStorage(dir);
  const QString cache = ClientConfig::FileFullPath({"event"});
  if (!cache.isEmpty()) ClientConfig::clearFolder(cache);
  return dir;
}

inline QStringList filesIn(const QString& dir, const QString& pattern) {
  return QDir(dir).entryList({pattern}, QDir::Files);
}

// The text of a save toast while one shows.
inline QString toastText(QWidget* owner) {
  for (PhotoSnapshot* t : owner->findChildren<PhotoSnapshot*>()) {
    for (QLabel* l : t->findChildren<QLabel*>())
      if (l->objectName() == "QLabelName") return l->text();
  }
  return QString();
}

}  // namespace qivoratest
