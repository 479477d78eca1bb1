/*
 * Runs blocking HTTPS requests. get() and both post() forms end in send(), which builds the
 * request, waits in a local event loop and then turns the outcome into a body or a status code.
 * Other events of the calling thread are handled during the wait, so a caller can be re-entered.
 */
#include "core/HttpUtility.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

void HttpUtility::buildUrl(QUrl& url, QMap<QString, QString>* query) {
  if (!query) return;
  QUrlQuery q;
  for (auto it = query->constBegin(); it != query->constEnd(); ++it) q.addQueryItem(it.key(), it.value());
  url.setQuery(q);
}

void HttpUtility::setHeaders(QNetworkRequest& request, KnownHeaders* headers) {
  if (!headers) return;
  for (auto it = headers->constBegin(); it != headers->constEnd(); ++it) request.setHeader(it.key(), it.value());
}

void HttpUtility::setHeadersCustom(QNetworkRequest& request, QMap<QString, QString>* rawHeaders) {
  if (!rawHeaders) return;
  for (auto it = rawHeaders->constBegin(); it != rawHeaders->constEnd(); ++it)
    request.setRawHeader(it.key().toLocal8Bit(), it.value().toLocal8Bit());
}

bool HttpUtility::get(const QString& url, QByteArray& body, int& status, QMap<QString, QString>* query,
                      int timeout, qint64 maxBytes) {
  return send(false, url, QByteArray(), body, status, query, nullptr, nullptr, timeout, maxBytes);
}

bool HttpUtility::isAllowedUrl(const QUrl& url) {
  return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool HttpUtility::post(const QString& url, const QString& data, QByteArray& body, int& status,
                       QMap<QString, QString>* query, KnownHeaders* headers, QMap<QString, QString>* rawHeaders,
                       int timeout) {
  return send(true, url, data.toUtf8(), body, status, query, headers, rawHeaders, timeout);
}

bool HttpUtility::post(const QString& url, const QString& data, QByteArray& body, QMap<QString, QString>* query) {
  int status = 0;
  return send(true, url, data.toUtf8(), body, status, query, nullptr, nullptr, HttpLimits::kDefaultTimeoutMs);
}

bool HttpUtility::send(bool isPost, const QString& url, const QByteArray& data, QByteArray& body, int& status,
                       QMap<QString, QString>* query, KnownHeaders* headers, QMap<QString, QString>* rawHeaders,
                       int timeout, qint64 maxBytes) {
  QUrl target(url, QUrl::TolerantMode);
  buildUrl(target, query);
  // Checked before the manager exists, so a refused address causes no traffic.
  if (!isAllowedUrl(target)) {
    status = QNetworkReply::ProtocolUnknownError;
    return false;
  }

  QNetworkRequest request(target);
  setHeaders(request, headers);
  setHeadersCustom(request, rawHeaders);

  QNetworkAccessManager manager;
  QNetworkReply* reply = isPost ? manager.post(request, data) : manager.get(request);

  QEventLoop loop;
  QByteArray received;
  bool tooLarge = false;
  // The flag is set before abort() because abort() can emit signals at once; handlers that run
  // then see it and return.
  auto refuse = [&]() {
    if (tooLarge) return;
    tooLarge = true;
    reply->abort();
  };
  // A declared length over the cap ends the request before the body is collected. Without a
  // Content-Length, the running count in the readyRead handler does the job.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&]() {
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > maxBytes) refuse();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
    if (tooLarge) return;
    received += reply->readAll();
    if (received.size() > maxBytes) refuse();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // With the reply as context, the timer's call is dropped once the reply is deleted, so a late
  // timer cannot touch it. abort() emits finished, which ends the loop.
  if (timeout >= 0) QTimer::singleShot(timeout, reply, [reply]() { reply->abort(); });

  // A reply that has already finished emits no further finished signal, and the loop would wait
  // for one.
  if (!reply->isFinished()) loop.exec();

  // The loop also ends when the thread is told to quit; a reply that is
  // still running then counts as aborted, never as an empty success.
  bool unfinished = false;
  if (!reply->isFinished()) {
    unfinished = true;
    reply->abort();
  }

  bool ok = false;
  if (unfinished) {
    status = QNetworkReply::OperationCanceledError;
  } else if (tooLarge) {
    // Tested before the reply's own error: refuse() aborts the reply, which would otherwise be
    // reported as a cancelled request, like a time-out.
    status = QNetworkReply::UnknownContentError;
  } else if (reply->error() != QNetworkReply::NoError) {
    status = reply->error();
  } else {
    // Takes bytes not yet collected by the readyRead handler, so the cap is checked once more.
    received += reply->readAll();
    if (received.size() > maxBytes) {
      status = QNetworkReply::UnknownContentError;
    } else {
      body = received;
      ok = true;
    }
  }
  // Disconnect before the reply goes so no handler runs on a dead frame.
  QObject::disconnect(reply, nullptr, &loop, nullptr);
  // Deleted while the manager, its parent, still exists; the manager goes when the function
  // returns.
  delete reply;
  return ok;
}
