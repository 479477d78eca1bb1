/*
 * Gives network replies a time limit and a blocking wait that work together: the guard's abort()
 * makes the reply emit finished, which ends the wait with false.
 */
#include "core/NetUtil.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {
const char kUserAgent[] = "qivcam_pc_v3";
}

void NetUtil::setTimeout(QNetworkReply* reply, int ms) {
  if (!reply) return;
  new MNetworkReply(reply, ms);
}

void NetUtil::setCustomUA(QNetworkRequest& request) { request.setRawHeader("User-Agent", kUserAgent); }

bool NetUtil::wait4Finished(QNetworkReply* reply) {
  if (!reply) return false;
  if (!reply->isFinished()) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return reply->isFinished() && reply->error() == QNetworkReply::NoError;
}

MNetworkReply::MNetworkReply(QNetworkReply* reply, int ms) : QObject(reply), reply_(reply) {
  // A reply that has already finished gets no timer, and its guard stays idle until the reply
  // deletes it.
  if (reply_->isRunning()) QTimer::singleShot(ms, this, &MNetworkReply::onTimeout);
}

MNetworkReply::~MNetworkReply() = default;

void MNetworkReply::onTimeout() {
  // The reply may have finished while the timer ran; it is then left alone and timeout() is not
  // emitted.
  if (!reply_->isRunning()) return;
  qWarning("reply timeout, and abort it");
  reply_->abort();
  Q_EMIT timeout();
}
