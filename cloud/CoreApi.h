#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QIViotCoder;

// Transport of one request to the vendor gateway. Each object owns its own
// network manager and a request template carrying the signed-in account's
// token and identity headers, taken from UserProfile when it is made.
//
// Results: 0 success (the reply was a JSON object, or a download's bytes
// arrived); 1 a failure in the operations that fold failures; 2 a body that is
// not a JSON object, or content the model rejects; 3 an aborted download;
// 401 the gateway refused the token (HTTP 401), after which the caller renews
// the token and retries; otherwise the reply's QNetworkReply::NetworkError
// value, in the operations that pass failures through (an HTTP 500 is 1 there,
// never 401).
//
// The blocking operations wait in a local event loop on the calling thread,
// so other handlers run meanwhile. One of them may delete this object; the
// operation then returns a failure at once without emitting anything. Delete
// a CoreApi with deleteLater, never from inside one of its signals.
class CoreApi : public QObject {
  Q_OBJECT

 public:
  // The result meaning "renew the token and retry".
  static constexpr int kTokenExpired = 401;

  explicit CoreApi(QObject* parent = nullptr);
  ~CoreApi() override;

  // POST base+path with the body as compact JSON; answered by sendRequestFinished.
  void sendRequest(const QString& base, const QString& path, const QJsonObject& body, int timeout);
  // Sends nothing and answers 0.
  int getResult(const QString& base, const QString& path, const QJsonObject& body, QJsonObject& result,
                int timeout);
  // Blocking GET base+path?deviceId=<body "deviceId">.
  int getResultVip(const QString& base, const QString& path, const QJsonObject& body, QJsonObject& result,
                   int timeout);
  // As sendRequest, failures folded into 1; answered by sendSingleSeesionRequestFinished.
  void sendSingleSeesionRequest(const QString& base, const QString& path, const QJsonObject& body, int timeout);
  // Blocking POST; emits sendDownLoadUrlRequestFinished before returning.
  void sendDownLoadUrlRequest(const QString& base, const QString& path, const QString& sessionId,
                              const QJsonObject& body, int timeout);
  // Blocking POST; `downloadUrl` = result.downloadUrl (empty when absent).
  int getDownloadUrlData(const QString& base, const QString& path, QString& downloadUrl, const QJsonObject& body,
                         int timeout);
  // Blocking GET of an https address without the account's headers; `data`
  // receives the body on success and is untouched otherwise.
  int getUrlData(const QString& url, QByteArray& data, int timeout);
  // Download address, download, decryption with thumbKey (key = iv; an
  // empty key passes the bytes through). Emits sendRequestImgFinished.
  int getCloudResultImg(const QJsonObject& body, const QString& sessionId, const QString& thumbKey,
                        const QString& base, const QString& path, int timeout);
  // The same for a video segment, kept as dir/<count>.mp4; a non-empty file
  // already there is used without downloading. Emits sendRequestVideoFinished.
  int getCloudResultVideo(const QJsonObject& body, int count, const QString& sessionId, const QString& videoKey,
                          const QString& base, const QString& path, const QString& dir, int timeout);
  // Blocking POST to the whole address; emits the reply's "result" object.
  void getCalendarInfoV2Request(const QString& url, const QJsonObject& body, int timeout);
  // Blocking GET base+path?deviceId=..&model=.. from the body.
  int getResultExpireTime(const QString& base, const QString& path, const QJsonObject& body, QJsonObject& result,
                          int timeout);

 Q_SIGNALS:
  void sendRequestFinished(int ret_code, QJsonObject result);
  void sendRequestVipFinished(int ret_code, const QJsonObject& result);
  void sendSingleSeesionRequestFinished(int ret_code, QJsonObject result);
  void sendDownLoadUrlRequestFinished(int ret_code, QString sessionId, QJsonObject result);
  void sendRequestImgFinished(int ret_code, QString sessionId, QString thumbKey, QByteArray response);
  void sendRequestVideoFinished(int ret_code, QString sessionId, QString videoKey, int count);
  void sendCalendarInfoV2Finished(int ret_code, QJsonObject result);
  void sendRequestExpireTimeFinished(int ret_code, const QJsonObject& result);

 private Q_SLOTS:
  void onSendRequestFinished();
  void onSendSingleSeesionRequestFinished();

 private:
  enum class Failures { PassThrough, Fold };

  QNetworkRequest requestFor(const QString& url);
  QNetworkReply* post(const QString& url, const QJsonObject& body);
  QNetworkReply* get(const QString& url);
  void arm(QNetworkReply* reply, int timeout, bool guard, bool abortTimer, qint64 cap);
  // False when this object was destroyed during the wait.
  bool wait(QNetworkReply* reply);
  // The result of a finished JSON reply; `object` is set on success.
  int evaluate(QNetworkReply* reply, Failures failures, const char* warning, QJsonObject& object);
  int blockingJson(QNetworkReply* reply, Failures failures, const char* warning, QJsonObject& object,
                   bool& alive);
  // Decrypts downloaded media with the key text (key = iv); an empty key
  // passes the bytes through. 0, or 2 when the bytes do not decrypt.
  int decode(const QByteArray& bytes, const QString& key, QByteArray& out);

  QNetworkAccessManager* manager;
  QNetworkRequest request;
  QIViotCoder* coder;
};
