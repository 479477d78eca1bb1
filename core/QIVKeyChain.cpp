#include "core/QIVKeyChain.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {

// A locked keyring may show an unlock prompt to the user, so the bound is
// generous; it only keeps a dead keychain service from hanging the program.
constexpr int kDefaultJobTimeoutMs = 60000;
int g_jobTimeoutMs = kDefaultJobTimeoutMs;
QString g_serviceName;  // empty: the program's own

struct AccountCache {
  QString refreshToken;
  QString userId;
  QString nickName;
  QString userIcon;
  QString identityId;  // no operation fills it
};

AccountCache& cache() {
  static AccountCache c;
  return c;
}

// Runs the job to its end or to the bound. `finished` tells whether the job
// completed; the result is false when it failed or did not finish. The
// warning names the operation and the error, never the value.
bool runJob(QKeychain::Job* job, const char* failurePrefix, bool& finished) {
  job->setAutoDelete(false);
  // Never fall back to a plain file when no keychain service is reachable.
  job->setInsecureFallback(false);
  finished = false;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  const QMetaObject::Connection done = QObject::connect(job, &QKeychain::Job::finished, &loop, [&]() {
    finished = true;
    loop.quit();
  });
  job->start();
  timer.start(g_jobTimeoutMs);
  if (!finished) loop.exec();
  QObject::disconnect(done);
  if (!finished) {
    qWarning("%skeychain did not answer within %d ms", failurePrefix, g_jobTimeoutMs);
    return false;
  }
  if (job->error() != QKeychain::NoError) {
    qWarning("%s%s", failurePrefix, job->errorString().toLocal8Bit().constData());
    return false;
  }
  return true;
}

// Owns one job. A job that is still running when its owner goes away (only
// after the bound ran out) is left to delete itself when it finishes, rather
// than being destroyed while the keychain still works on it.
template <typename Job>
class JobHolder {
 public:
  explicit JobHolder(const QString& key) : job_(new Job(QIVKeyChain::serviceName())) { job_->setKey(key); }
  ~JobHolder() {
    if (finished_)
      delete job_;
    else
      job_->setAutoDelete(true);
  }
  JobHolder(const JobHolder&) = delete;
  JobHolder& operator=(const JobHolder&) = delete;
  Job* operator->() const { return job_; }
  bool run(const char* prefix) { return runJob(job_, prefix, finished_); }

 private:
  Job* job_;
  bool finished_ = false;
};

bool readBinary(const QString& key, QByteArray& out) {
  JobHolder<QKeychain::ReadPasswordJob> job(key);
  if (!job.run("Restoring failed: ")) return false;
  out = job->binaryData();
  return true;
}

}  // namespace

QString QIVKeyChain::serviceName() { return g_serviceName.isEmpty() ? QStringLiteral("qivora.camera") : g_serviceName; }
void QIVKeyChain::setServiceNameForTest(const QString& name) { g_serviceName = name; }

int QIVKeyChain::jobTimeoutMs() { return g_jobTimeoutMs; }
void QIVKeyChain::setJobTimeoutMsForTest(int ms) { g_jobTimeoutMs = ms > 0 ? ms : kDefaultJobTimeoutMs; }

QByteArray QIVKeyChain::getBinaryValue(const QString& key) {
  QByteArray data;
  if (!readBinary(key, data)) return QByteArray();
  return data;
}

QJsonObject QIVKeyChain::getJsonObject(const QString& key) {
  const QJsonDocument doc = QJsonDocument::fromJson(getBinaryValue(key));
  return doc.isObject() ? doc.object() : QJsonObject();
}

bool QIVKeyChain::setBinaryValue(const QString& key, const QByteArray& data) {
  JobHolder<QKeychain::WritePasswordJob> job(key);
  job->setBinaryData(data);
  return job.run("Storing failed: ");
}

bool QIVKeyChain::setJsonObject(const QString& key, const QJsonObject& object) {
  return setBinaryValue(key, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool QIVKeyChain::deleteValue(const QString& key) {
  JobHolder<QKeychain::DeletePasswordJob> job(key);
  return job.run("delete failed: ");
}

QString QIVKeyChain::getValue(const QString& key, const QString& fallback) {
  QByteArray data;
  if (!readBinary(key, data)) return fallback;
  return QString::fromUtf8(data);
}

bool QIVKeyChain::setValue(const QString& key, const QString& value) { return setBinaryValue(key, value.toUtf8()); }

bool QIVKeyChain::getBooleanValue(const QString& key, bool fallback) {
  return getValue(key, fallback ? QStringLiteral("true") : QStringLiteral("false")) == QLatin1String("true");
}

int QIVKeyChain::getIntValue(const QString& key, int fallback) {
  return getValue(key, QString::number(fallback)).toInt();  // 0 when not a number
}

bool QIVKeyChain::setIntValue(const QString& key, int value) { return setValue(key, QString::number(value)); }

bool QIVKeyChain::setBooleanValue(const QString& key, bool value) {
  return setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool QIVKeyChain::getAccountValue(const QJsonObject& object, const QString& key, QString& out) {
  const auto it = object.constFind(key);
  if (it == object.constEnd() || !it.value().isString()) return false;
  out = it.value().toString();
  return true;
}

bool QIVKeyChain::loadCachedAccount() {
  const QJsonObject object = getJsonObject("account");
  AccountCache& c = cache();
  return getAccountValue(object, "name", c.nickName) && getAccountValue(object, "uid", c.userId) &&
         getAccountValue(object, "refresh_token", c.refreshToken) &&
         getAccountValue(object, "user_icon", c.userIcon);
}

QString QIVKeyChain::refreshToken() { return cache().refreshToken; }
QString QIVKeyChain::userId() { return cache().userId; }
QString QIVKeyChain::nickName() { return cache().nickName; }
QString QIVKeyChain::identityId() { return cache().identityId; }
