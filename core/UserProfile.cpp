/*
 * Holds one process-wide copy of the account and moves it to and from the keychain as a JSON
 * object. The getters and setters are thin wrappers over read() and write(), which take a pointer
 * to a member, so a new value needs only a field and two one-line functions. Where two values have
 * to match, a single guard spans both. load() and save() share no table of names, so a member
 * added to one must be added to the other under the same key.
 */
#include "core/UserProfile.h"

#include <QMutex>
#include <QMutexLocker>

#include "core/QIVKeyChain.h"

namespace {

const QString kAccountKey = QStringLiteral("account");

struct Account {
  QString refreshToken;
  QString identityId;
  QString refreshTokenQiv;
  QString serviceToken;
  QString userId;
  QString nickName;
  QByteArray userIcon;
};

// The one lock of every value below. Held only to copy or replace values:
// never across the keychain, which waits for its job.
QMutex& lock() {
  // A function-local static is built on first use, so the lock is ready even when another file's
  // static initialiser calls in.
  static QMutex m;
  return m;
}

Account& account() {
  static Account a;
  return a;
}

// The return value is copied while the guard still holds the lock; the guard is released only
// after that.
template <typename T>
T read(T Account::*field) {
  QMutexLocker guard(&lock());
  return account().*field;
}

template <typename T>
void write(T Account::*field, const T& value) {
  QMutexLocker guard(&lock());
  account().*field = value;
}

}  // namespace

// Members stored before a missing one stay replaced: an item without "identity" updates name, uid
// and token, leaves the other fields as they were and returns false.
bool UserProfile::load() {
  const QJsonObject object = QIVKeyChain::getJsonObject(kAccountKey);
  // Each member found is taken at once; the first missing one ends the read.
  static const struct {
    const char* key;
    QString Account::*field;
  } kMembers[] = {{"name", &Account::nickName},          {"uid", &Account::userId},
                  {"token", &Account::refreshToken},     {"identity", &Account::identityId},
                  {"tokenQiv", &Account::refreshTokenQiv}, {"serveicetoken", &Account::serviceToken}};
  for (const auto& m : kMembers) {
    QString value;
    if (!QIVKeyChain::getAccountValue(object, m.key, value)) return false;
    write(m.field, value);
  }
  QString iconText;
  if (!QIVKeyChain::getAccountValue(object, "user_icon", iconText)) return false;
  // The icon is raw bytes, which a JSON string cannot carry, hence the base64 form in both
  // directions.
  write(&Account::userIcon, QByteArray::fromBase64(iconText.toLatin1()));
  return true;
}

bool UserProfile::save() {
  Account a;
  {
    // One guard around the whole copy gives a snapshot of a single moment; the inner scope then
    // drops the lock before the keychain call.
    QMutexLocker guard(&lock());
    a = account();
  }
  QJsonObject object;
  object.insert("token", a.refreshToken);
  object.insert("identity", a.identityId);
  object.insert("tokenQiv", a.refreshTokenQiv);
  // The spelling must stay the same as in load(), or items already stored would no longer be read
  // to the end.
  object.insert("serveicetoken", a.serviceToken);
  object.insert("name", a.nickName);
  object.insert("uid", a.userId);
  object.insert("user_icon", QString::fromLatin1(a.userIcon.toBase64()));
  return QIVKeyChain::setJsonObject(kAccountKey, object);
}

// Only the keychain item goes; the values in memory stay and the getters keep returning them.
void UserProfile::clear() { QIVKeyChain::deleteValue(kAccountKey); }

QString UserProfile::refreshToken() { return read(&Account::refreshToken); }
QString UserProfile::identityId() { return read(&Account::identityId); }
QString UserProfile::refreshTokenQiv() { return read(&Account::refreshTokenQiv); }
QString UserProfile::serviceToken() { return read(&Account::serviceToken); }
QString UserProfile::userId() { return read(&Account::userId); }
QString UserProfile::nickName() { return read(&Account::nickName); }
QByteArray UserProfile::userIcon() { return read(&Account::userIcon); }

void UserProfile::setRefreshToken(const QString& value) { write(&Account::refreshToken, value); }
void UserProfile::setIdentityId(const QString& value) { write(&Account::identityId, value); }
void UserProfile::setRefreshTokenQiv(const QString& value) { write(&Account::refreshTokenQiv, value); }
void UserProfile::setServiceToken(const QString& value) { write(&Account::serviceToken, value); }
void UserProfile::setUserId(const QString& value) { write(&Account::userId, value); }
void UserProfile::setNickName(const QString& value) { write(&Account::nickName, value); }
void UserProfile::setUserIcon(const QByteArray& value) { write(&Account::userIcon, value); }

// With two separate setters, save() could catch a new refresh token next to an old service token.
void UserProfile::setVendorTokens(const QString& refreshTokenQiv, const QString& serviceToken) {
  QMutexLocker guard(&lock());
  account().refreshTokenQiv = refreshTokenQiv;
  account().serviceToken = serviceToken;
}

// Reads the fields directly, because serviceToken() and identityId() would take the non-recursive
// mutex again and deadlock.
UserProfile::GatewayIdentity UserProfile::gatewayIdentity() {
  QMutexLocker guard(&lock());
  return GatewayIdentity{account().serviceToken, account().identityId};
}
