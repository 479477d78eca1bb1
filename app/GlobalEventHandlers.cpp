/*
 * Logs each TLS error with the host of its reply, or an empty host without one.
 */
#include "app/GlobalEventHandlers.h"

#include <QDebug>
#include <QNetworkReply>

void GlobalEventHandlers::slotSSLErrorsOccurred(QNetworkReply* reply, const QList<QSslError>& errors) {
  for (const QSslError& e : errors)
    qWarning() << "TLS error" << (reply ? reply->url().host() : QString()) << e.errorString();
}
