#pragma once

#include <QByteArray>
#include <QString>

// The signed-in account, held in memory for the whole process and kept as the
// keychain item "account". Setters change memory only; save() writes the item.
// The values are written by the sign-in worker and the token renewal while
// requests made on other threads read them: every value is read and written
// under one lock and handed out as a copy, so a reader never sees a value
// while it is replaced.
class UserProfile {
 public:
  UserProfile() = delete;

  static bool load();
  static bool save();
  static void clear();

  static QString refreshToken();
  static QString identityId();
  static QString refreshTokenQiv();
  static QString serviceToken();
  static QString userId();
  static QString nickName();
  static QByteArray userIcon();

  static void setRefreshToken(const QString& value);
  static void setIdentityId(const QString& value);
  static void setRefreshTokenQiv(const QString& value);
  static void setServiceToken(const QString& value);
  static void setUserId(const QString& value);
  static void setNickName(const QString& value);
  static void setUserIcon(const QByteArray& value);

  // The renewed vendor tokens, replaced together.
  static void setVendorTokens(const QString& refreshTokenQiv, const QString& serviceToken);

  // What a request to the vendor gateway carries, read at one moment.
  struct GatewayIdentity {
    QString serviceToken;
    QString identityId;
  };
  static GatewayIdentity gatewayIdentity();
};
