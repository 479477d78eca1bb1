/*
 * Hides part of a phone number or email address.
 */
#include "signin/LoginText.h"

namespace LoginText {

QString maskPhone(const QString& phone) {
  if (phone.size() < 3) return phone;
  QString out = phone;
  out.replace(3, 4, "****");
  return out;
}

QString maskEmail(const QString& email) {
  const int at = email.indexOf('@');
  // Also covers a missing "@", where at is -1.
  if (at <= 3) return email;
  return email.left(3) + QString(at - 3, '*') + email.mid(at);
}

}  // namespace LoginText
