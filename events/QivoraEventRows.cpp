/*
 * Turns cloud event sessions into list rows: it supplies the type filters, encodes a chosen filter
 * for a query, picks the sessions not yet listed, names each by its flags and wraps its picture in
 * an icon. The functions share no state, so the caller passes in the profile, type rows and listed
 * end times.
 */
#include "events/QivoraEventRows.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace QivoraEventRows {

QList<DeviceEventType> builtInTypes() {
  return {{"default", "All events", "All events show"},
          {"linger,humanFace,humanShape", "PEOPLE detected", "PEOPLE detected show"}};
}

QList<DeviceEventType> typesFor(const DeviceProfile* profile) {
  if (!profile || profile->eventList.isEmpty()) return builtInTypes();
  return profile->eventList;
}

QJsonArray intelligentTypeList(const QString& types) {
  QJsonArray list;
  if (types == QLatin1String("default")) return list;
  for (const QString& name : types.split(QLatin1Char(','))) list.append(name);
  return list;
}

QString eventType2String(const StorageSession& session, const QList<DeviceEventType>& types) {
  QString kind;
  // The person flags are tested first, so a session with both humanFace and bell set counts as
  // "linger". With the built-in rows it passes over "default" and takes "PEOPLE detected".
  if (session.linger || session.humanFace || session.humanShape) {
    kind = QStringLiteral("linger");
  } else if (session.bell) {
    kind = QStringLiteral("bell");
  }
  for (const DeviceEventType& row : types) {
    if (row.code.contains(kind)) return row.displayKey;
  }
  return QStringLiteral("undefine event");
}

QList<StorageSession> newRows(const QList<StorageSession>& reply, const QList<qint64>& listedEnds) {
  // A working copy that also collects the end times taken below, so repeats within one reply drop
  // out too: with 10 listed, a reply ending at 10, 20, 20 yields only its last session.
  QList<qint64> ends = listedEnds;
  QList<StorageSession> out;
  for (int i = reply.size() - 1; i >= 0; --i) {
    if (ends.contains(reply[i].endTime)) continue;
    ends << reply[i].endTime;
    out << reply[i];
  }
  return out;
}

namespace {

class RowIconEngine : public QIconEngine {
 public:
  explicit RowIconEngine(const QPixmap& picture) : picture_(picture) {}
  QIconEngine* clone() const override { return new RowIconEngine(picture_); }
  // The picture's size, made smaller to fit (never larger), as a plain icon's.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    QSize fit = picture_.size();
    // A 128x72 picture asked for at 64x64 becomes 64x36; at 200x200 it stays 128x72.
    if (fit.width() > size.width() || fit.height() > size.height()) fit.scale(size, Qt::KeepAspectRatio);
    return fit;
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (picture_.isNull()) return QPixmap();
    const QSize fit = actualSize(size, mode, state);
    QPixmap pm = fit == picture_.size() ? picture_ : picture_.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (mode != QIcon::Normal) {
      QStyleOption opt;
      opt.palette = QGuiApplication::palette();
      const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
      // A style that generates nothing leaves the untinted picture in use.
      if (!generated.isNull()) pm = generated;
    }
    return pm;
  }
  // QIcon::paint has placed rect already.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // Asks in device pixels to keep detail on scaled screens; drawPixmap then fits the result to
    // rect.
    const QPixmap pm = pixmap(rect.size() * painter->device()->devicePixelRatioF(), mode, state);
    if (!pm.isNull()) painter->drawPixmap(rect, pm);
  }

 private:
  QPixmap picture_;
};

}  // namespace

// The QIcon owns the engine and deletes it.
QIcon rowIcon(const QPixmap& picture) { return QIcon(new RowIconEngine(picture)); }

}  // namespace QivoraEventRows
