/*
 * Decides at start-up whether the stored answer about the newest release is still fresh, and
 * downloads the version document when it is not. init() loads the settings first and may call
 * checkVersion(), which only starts the request; onCheckVersionFinished() later stores the parsed
 * answer and emits onNetVersionGot. That signal follows a successful download only, so an answer
 * loaded from the settings has to be read through the getters.
 */
#include "shell/VersionUpdater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/AppContext.h"
#include "core/Deployment.h"
#include "core/NetUtil.h"
#include "core/QivUserConfig.h"
#include "core/VersionUtil.h"
#include "shell/ShellTunables.h"
#include "shell/VersionDocument.h"

namespace {
const char kGroup[] = "updater";
// Name of the dynamic property that marks a reply as abandoned for its size.
const char kOverCap[] = "qivOverCap";
const char kDocumentPath[] = "/pc-client/lumenonest/qivora_camera_pc_mac_version.json";
// Shared by all updaters and read when a check starts, so a change affects the next check and not
// a running one.
int g_check_timeout_ms = shell_tunables::kVersionCheckTimeoutMs;

}  // namespace

const char* VersionUpdater::documentPath() { return kDocumentPath; }

void VersionUpdater::setCheckTimeoutMs(int ms) { g_check_timeout_ms = ms; }

VersionUpdater::VersionUpdater(QObject* parent) : QObject(parent) {}

// Prefers the application's shared manager, which is not owned here. The private one is made on
// first need and, as a child, goes away with the updater.
QNetworkAccessManager* VersionUpdater::manager() {
  if (AppContext::network_mgr) return AppContext::network_mgr;
  if (!own_manager_) own_manager_ = new QNetworkAccessManager(this);
  return own_manager_;
}

void VersionUpdater::init() {
  local_version_ = VersionUtil::getModuleVersion(QCoreApplication::applicationFilePath());

  QivUserConfig* config = AppContext::userConfig();
  const QDateTime checkTime = QDateTime::fromString(config->getValue(kGroup, "check_time", QString()), Qt::ISODate);
  net_version_ = QVersionNumber::fromString(config->getValue(kGroup, "version", QString()));
  prompt_policy_ = config->getIntValue(kGroup, "update_policy", PromptOnRequest);
  net_version_url_ = config->getValue(kGroup, "url", QString());
  const int updateDays = config->getIntValue("settings", "update_days", 1);

  // The cast turns a negative value into a huge one, so a single comparison rejects both negatives
  // and values from 3 up.
  if (static_cast<unsigned>(prompt_policy_) >= 3) {
    qWarning("invalid update_policy value:%d", prompt_policy_);
    prompt_policy_ = PromptOnRequest;
  }

  if (!checkTime.isValid()) {
    qInfo("first time to check version.");
    checkVersion();
    return;
  }
  // Calendar days count, not hours: with update_days 1, a check made at 23:59 yesterday gives
  // passed 1, and 1 > 1 is false, so a new check runs. A second start on the same day gives 0 and
  // stays with the stored answer.
  const qint64 passed = checkTime.date().daysTo(QDate::currentDate());
  if (updateDays > passed) {
    // Even within the interval, a stored answer without a version or a page address is of no use
    // and is fetched again.
    if (net_version_.segmentCount() == 0) {
      qInfo(" version still not got, and check again.");
      checkVersion();
    } else if (net_version_url_.isEmpty()) {
      qWarning("version url is empty, and check again.");
      checkVersion();
    }
    return;
  }
  qInfo("%d days passed, and check version.", static_cast<int>(passed));
  checkVersion();
}

void VersionUpdater::checkVersion() {
  QString base = Deployment::value("version_base_url");
  if (base.isEmpty()) {
    qWarning("version_base_url is not set, no version check");
    return;
  }
  while (base.endsWith('/')) base.chop(1);
  // The document decides which download page the user is sent to: it is
  // fetched over https only, whatever the setting says.
  const QUrl address(base + kDocumentPath);
  if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || address.host().isEmpty()) {
    qWarning("version check refused: scheme \"%s\" is not https, nothing fetched", qUtf8Printable(address.scheme()));
    return;
  }
  QNetworkRequest request(address);
  NetUtil::setCustomUA(request);
  // Redirects are followed, but never from https down to http, which keeps the rule above valid
  // for the whole chain.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(g_check_timeout_ms);
  QNetworkReply* reply = manager()->get(request);
  // The transfer time-out above restarts on every byte; this one bounds the
  // whole check.
  NetUtil::setTimeout(reply, g_check_timeout_ms);
  // The document is small: a reply announcing or bringing more is abandoned.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    const qint64 cap = shell_tunables::kMaxVersionDocumentBytes;
    if ((received > cap || total > cap) && !reply->property(kOverCap).toBool()) {
      qWarning("version document larger than %lld bytes, abandoned", static_cast<long long>(cap));
      // Set before abort(), because abort() emits finished at once and the handler looks at this
      // mark. It also keeps further progress signals from aborting again.
      reply->setProperty(kOverCap, true);
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, &VersionUpdater::onCheckVersionFinished);
}

void VersionUpdater::onCheckVersionFinished() {
  // sender() is null when the slot is called directly rather than by a reply's signal.
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    qWarning("onCheckVersionFinished: reply error %s", qUtf8Printable(reply->errorString()));
    return;
  }
  if (reply->property(kOverCap).toBool()) return;
  const QByteArray body = reply->read(shell_tunables::kMaxVersionDocumentBytes);
  qDebug("%s", body.constData());

  QivUserConfig* config = AppContext::userConfig();
  // Written before the document is parsed, so an unusable document still counts as a check. A
  // network error returns earlier and leaves the old time in place, so the next start tries again.
  config->setValue(kGroup, "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));

  VersionDocument doc;
  if (!VersionDocument::parse(body, doc)) return;
  net_version_ = doc.version;
  net_version_url_ = doc.url;
  prompt_policy_ = doc.promptAtStartup ? PromptAtStartup : PromptOnRequest;

  config->setValue(kGroup, "version", net_version_.toString());
  config->setValue(kGroup, "update_policy", prompt_policy_);
  config->setValue(kGroup, "url", net_version_url_);
  Q_EMIT onNetVersionGot(net_version_, static_cast<PromptPolicy>(prompt_policy_));
}
