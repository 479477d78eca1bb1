/*
 * Applies the style sheet its virtual getCSSUri() names, and signals wheel events before their
 * default handling.
 */
#include "QIVWidgets/QIVWidget.h"

#include <QFile>
#include <QWheelEvent>

QIVWidget::QIVWidget(QWidget* parent) : QFrame(parent) {}

QString QIVWidget::getCSSUri() { return css_uri_; }

void QIVWidget::loadCSSFile() {
  const QString uri = getCSSUri();
  if (uri.isEmpty()) return;
  QFile f(uri);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = f.readAll();
  // The sheet ends at the first NUL byte; whatever follows it is dropped.
  const int nul = bytes.indexOf('\0');
  setStyleSheet(QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)));
  f.close();
}

void QIVWidget::wheelEvent(QWheelEvent* e) {
  Q_EMIT signalMouseWheelEvent(e);
  QWidget::wheelEvent(e);
}
