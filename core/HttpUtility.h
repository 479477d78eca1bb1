#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// Limits of the blocking requests.
namespace HttpLimits {
// Every caller waits at most this long unless it passes its own bound.
constexpr int kDefaultTimeoutMs = 30000;
// Largest reply body kept; nothing the program fetches comes near it, and a
// bigger one would only exhaust memory.
constexpr qint64 kMaxBodyBytes = 64LL * 1024 * 1024;
}  // namespace HttpLimits

// Blocking HTTPS requests: the call sends the request through a network
// manager of its own, waits in a local event loop on the calling thread and
// returns with the body. Certificates and host names are always verified.
//
// Only https addresses are fetched (many come from server replies); another
// scheme fails at once with QNetworkReply::ProtocolUnknownError (301).
// A reply body over HttpLimits::kMaxBodyBytes fails with
// QNetworkReply::UnknownContentError (299). A request that reaches its time-out
// is aborted and fails with QNetworkReply::OperationCanceledError (5).
// So is a request whose wait ends because the calling thread's event loops
// were told to quit (QThread::quit).
class HttpUtility {
 public:
  using KnownHeaders = QMap<QNetworkRequest::KnownHeaders, QString>;

  // True when the reply finished without error; `body` then holds the whole
  // body and `status` is left alone. On failure `status` receives the
  // QNetworkReply::NetworkError code (203 for 404, 204 for 401, 6 for a TLS
  // failure) and `body` is untouched. `query` (may be null) replaces the
  // URL's query; `timeout` in milliseconds, -1 for none. `maxBytes` lowers
  // the body cap for a caller that keeps less (failing as above).
  static bool get(const QString& url, QByteArray& body, int& status, QMap<QString, QString>* query,
                  int timeout = HttpLimits::kDefaultTimeoutMs, qint64 maxBytes = HttpLimits::kMaxBodyBytes);

  // The scheme rule of every request here: https only. Code that sends a
  // request of its own with credentials checks its address with this first.
  static bool isAllowedUrl(const QUrl& url);

  // POST of the UTF-8 bytes of `data`; known headers are set first, raw
  // headers after them (a raw header wins over a known one of the same name).
  // Results as for get().
  static bool post(const QString& url, const QString& data, QByteArray& body, int& status,
                   QMap<QString, QString>* query, KnownHeaders* headers, QMap<QString, QString>* rawHeaders,
                   int timeout = HttpLimits::kDefaultTimeoutMs);
  // The same without headers and without the error code.
  static bool post(const QString& url, const QString& data, QByteArray& body, QMap<QString, QString>* query);

  // With a map, replaces the URL's query by the map's items (in key order; an
  // empty map removes the query); with null, leaves the URL alone.
  static void buildUrl(QUrl& url, QMap<QString, QString>* query);
  static void setHeaders(QNetworkRequest& request, KnownHeaders* headers);
  // Name and value in the local 8-bit encoding.
  static void setHeadersCustom(QNetworkRequest& request, QMap<QString, QString>* rawHeaders);

 private:
  static bool send(bool isPost, const QString& url, const QByteArray& data, QByteArray& body, int& status,
                   QMap<QString, QString>* query, KnownHeaders* headers, QMap<QString, QString>* rawHeaders,
                   int timeout, qint64 maxBytes = HttpLimits::kMaxBodyBytes);
};
