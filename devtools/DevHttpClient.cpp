/*
 * Sends one POST per call and turns its outcome into a single callback. Everything ends in the
 * finished handler, which checks transport, size and JSON shape in that order; the calls share no
 * state but the network manager and the time-out.
 */
#include "devtools/DevHttpClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "devtools/DevTunables.h"

DevHttpClient::DevHttpClient(QObject* parent)
    : QObject(parent), nam_(new QNetworkAccessManager(this)), timeout_ms_(devtunables::kHttpTimeoutMs) {}

void DevHttpClient::post(const QString& url, const Headers& headers, const QByteArray& body, OnResponse onResponse,
                         OnError onError) {
  QNetworkRequest request{QUrl(url)};
  for (const auto& h : headers) request.setRawHeader(h.first, h.second);
  request.setTransferTimeout(timeout_ms_);
  QNetworkReply* reply = nam_->post(request, body);
  // The body is read only once it is complete; a reply growing past the cap
  // is aborted.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // abort() makes the reply finish with an error, so the finished handler reports it and nothing
    // needs reporting here.
    if (received > devtunables::kHttpMaxBody) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [reply, onResponse, onError] {
    // The reply is still emitting its signal, so it may only be deleted later.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
      if (onError) onError(reply->errorString());
      return;
    }
    // One byte past the cap tells a full body from an oversized one: 1048576 bytes pass, 1048577
    // do not.
    const QByteArray data = reply->read(devtunables::kHttpMaxBody + 1);
    if (data.size() > devtunables::kHttpMaxBody) {
      if (onError) onError(QStringLiteral("reply body too large"));
      return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (!doc.isObject()) {
      if (onError) onError(QStringLiteral("reply is not a JSON object"));
      return;
    }
    if (onResponse) onResponse(doc.object());
  });
}
