#pragma once

#include <QByteArray>
#include <QString>

// The signed-in account, held in memory for the whole process and kept as the
// keychain item "account". Setters change memory only; save() writes the item.
// No lock: the values must not be read on one thread while another writes them.
class UserProfile {
 public:
  UserProfile() = delete;

  static bool load();
  static bool save();
  static void clear();

  static const QString& refreshToken();
  static const QString& identityId();
  static const QString& refreshTokenQiv();
  static const QString& serviceToken();
  static const QString& userId();
  static const QString& nickName();
  static const QByteArray& userIcon();

  static void setRefreshToken(const QString& value);
  static void setIdentityId(const QString& value);
  static void setRefreshTokenQiv(const QString& value);
  static void setServiceToken(const QString& value);
  static void setUserId(const QString& value);
  static void setNickName(const QString& value);
  static void setUserIcon(const QByteArray& value);

 private:
  static QString refreshToken_;
  static QString identityId_;
  static QString refreshTokenQiv_;
  static QString serviceToken_;
  static QString userId_;
  static QString nickName_;
  static QByteArray userIcon_;
};
