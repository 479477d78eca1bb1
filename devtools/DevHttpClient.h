#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <functional>

class QNetworkAccessManager;

// Asynchronous JSON POST over Qt Network for the developer windows. The
// answer comes back on the calling thread: the reply body as a JSON object,
// or an error text (transport error, HTTP error, time-out, oversized or
// non-object body).
class DevHttpClient : public QObject {
  Q_OBJECT

 public:
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  using OnResponse = std::function<void(const QJsonObject&)>;
  using OnError = std::function<void(const QString&)>;

  explicit DevHttpClient(QObject* parent = nullptr);

  void post(const QString& url, const Headers& headers, const QByteArray& body, OnResponse onResponse,
            OnError onError);

  void setTimeoutMs(int ms) { timeout_ms_ = ms; }

 private:
  QNetworkAccessManager* nam_;
  int timeout_ms_;
};
