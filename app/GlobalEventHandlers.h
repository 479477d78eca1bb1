#pragma once

#include <QList>
#include <QObject>
#include <QSslError>

class QNetworkReply;

// Receiver of the account request's TLS errors. They are not ignored: the
// request then fails like any other network error.
class GlobalEventHandlers : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void slotSSLErrorsOccurred(QNetworkReply* reply, const QList<QSslError>& errors);
};
