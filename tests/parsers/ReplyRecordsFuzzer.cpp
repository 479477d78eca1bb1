// Gateway and region replies as the sign-in and start-up read them: every
// record parser of core/ReplyRecords takes any bytes.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

#include "core/ReplyRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  bool ok = false;
  LoginInfo::fromJson(bytes, ok);
  const MainServerUrlIndexNew region = MainServerUrlIndexNew::fromJson(bytes, ok);
  MainServerCountryCode::fromJson(bytes, ok);
  AccountInfo::fromJson(bytes, ok);
  MainServerUrlIndex::fromJson(bytes, ok);
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (doc.isObject()) {
    RefreshTokenQiv::fromJson(doc.object(), ok);
    json2String(doc.object());
  }
  (void)region;
  return 0;
}
