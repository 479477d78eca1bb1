/*
 * Checks that an address is a web address before handing it to the system browser.
 */
#include "shell/WebLink.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace WebLink {

bool isWebAddress(const QString& address) {
  const QUrl url(address.trimmed(), QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

bool open(const QString& address) {
  if (!isWebAddress(address)) {
    qWarning("refusing to open a non-web address: %s", qUtf8Printable(address));
    return false;
  }
  // Trimmed and parsed exactly as in isWebAddress, so the address opened is the one that was
  // checked.
  return QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::TolerantMode));
}

}  // namespace WebLink
