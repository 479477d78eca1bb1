#include "core/UserProfile.h"

#include "core/QIVKeyChain.h"

namespace {
const QString kAccountKey = QStringLiteral("account");
}

QString UserProfile::refreshToken_;
QString UserProfile::identityId_;
QString UserProfile::refreshTokenQiv_;
QString UserProfile::serviceToken_;
QString UserProfile::userId_;
QString UserProfile::nickName_;
QByteArray UserProfile::userIcon_;

bool UserProfile::load() {
  const QJsonObject object = QIVKeyChain::getJsonObject(kAccountKey);
  // Each member found is taken at once; the first missing one ends the read.
  QString iconText;
  const auto getValue = &QIVKeyChain::getAccountValue;
  if (!getValue(object, "name", nickName_)) return false;
  if (!getValue(object, "uid", userId_)) return false;
  if (!getValue(object, "token", refreshToken_)) return false;
  if (!getValue(object, "identity", identityId_)) return false;
  if (!getValue(object, "tokenQiv", refreshTokenQiv_)) return false;
  if (!getValue(object, "serveicetoken", serviceToken_)) return false;
  if (!getValue(object, "user_icon", iconText)) return false;
  userIcon_ = QByteArray::fromBase64(iconText.toLatin1());
  return true;
}

bool UserProfile::save() {
  QJsonObject object;
  object.insert("token", refreshToken_);
  object.insert("identity", identityId_);
  object.insert("tokenQiv", refreshTokenQiv_);
  object.insert("serveicetoken", serviceToken_);
  object.insert("name", nickName_);
  object.insert("uid", userId_);
  object.insert("user_icon", QString::fromLatin1(userIcon_.toBase64()));
  return QIVKeyChain::setJsonObject(kAccountKey, object);
}

void UserProfile::clear() { QIVKeyChain::deleteValue(kAccountKey); }

const QString& UserProfile::refreshToken() { return refreshToken_; }
const QString& UserProfile::identityId() { return identityId_; }
const QString& UserProfile::refreshTokenQiv() { return refreshTokenQiv_; }
const QString& UserProfile::serviceToken() { return serviceToken_; }
const QString& UserProfile::userId() { return userId_; }
const QString& UserProfile::nickName() { return nickName_; }
const QByteArray& UserProfile::userIcon() { return userIcon_; }

void UserProfile::setRefreshToken(const QString& value) { refreshToken_ = value; }
void UserProfile::setIdentityId(const QString& value) { identityId_ = value; }
void UserProfile::setRefreshTokenQiv(const QString& value) { refreshTokenQiv_ = value; }
void UserProfile::setServiceToken(const QString& value) { serviceToken_ = value; }
void UserProfile::setUserId(const QString& value) { userId_ = value; }
void UserProfile::setNickName(const QString& value) { nickName_ = value; }
void UserProfile::setUserIcon(const QByteArray& value) { userIcon_ = value; }
