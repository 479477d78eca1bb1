#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "camera/CameraRecord.h"

class VadIdoeraClient;

// The stand-in cloud of the platform-family event tests: the IoT gateway, the
// object storage, the vendor gateway and (on request) the HLS store, with the
// SDK and the program's REST client pointed at it and an IoT session open.
namespace zantest {

class Cloud {
 public:
  // Starts the services once per test program; the HLS store only when asked.
  static Cloud& get(bool withHls = false);
  bool ok() const { return fx_ && fx_->ok(); }
  std::string error() const { return fx_ ? fx_->error() : "not started"; }
  QString base(const char* service) const;
  // Replaces model members (shared by every service of the run).
  bool set(const QJsonObject& members);
  // The "iot" settings of the IoT gateway, merged over the defaults.
  bool setIot(const QJsonObject& iot);
  bool behave(const QJsonObject& behaviour);  // replaces all behaviour
  // Requests one service recorded since the last mark().
  QList<QJsonObject> requests(const char* service) const;
  // The stand-in's state folder (its HLS store's media under "hls/").
  std::string stateDir() const { return fx_->stateDir(); }
  void mark();
  // Points the SDK at the stand-in and opens the IoT session; true on success.
  bool signIn();
  // The vendor gateway as the current region gateway, with its tokens.
  void useVendorGateway(const QString& abbreviation = "CN");
  // As the event video tests start: the services up and signed in, the
  // vendor gateway the region's, no forced behaviour, and a running cloud
  // storage plan for "iot-cam-1". Empty on success, else what failed.
  std::string readyForEventVideo();

 private:
  Cloud() = default;
  std::unique_ptr<qivtest::CloudFixture> fx_;
  std::map<std::string, size_t> marks_;
  bool signedIn_ = false;
};

// The owned, online camera "iot-cam-1" (product "pk-cam") of the event
// video tests, under the given name.
CameraRecord eventCamera(const QString& nickName);

// As the program's start-up does before an event dialog opens: the stream
// types registered, the application style sheet set.
void prepareEventDialogs();

// Ends a camera session as the program does (its destruction waited for) and
// deletes it; nothing when null.
void endSession(VadIdoeraClient*& session);

// A JPEG picture of the given size and colour with a text on it.
QByteArray jpeg(int w, int h, const QColor& color, const QString& text = QString());
// Hex of bytes (object-storage files are given as {"hex": ...}).
QJsonObject hexFile(const QByteArray& bytes);
// Local time text of seconds since the epoch.
QString localText(qint64 secs);
// The server's wall-clock text (UTC+8) of seconds since the epoch.
QString serverText(qint64 secs);

}  // namespace zantest
