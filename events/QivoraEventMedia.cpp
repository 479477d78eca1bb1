#include "events/QivoraEventMedia.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "core/ClientConfig.h"
#include "core/MediaSniff.h"
#include "events/QivoraEventTunables.h"

namespace QivoraEventMedia {

QString folderName(const QString& sessionId) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
  if (plain.match(sessionId).hasMatch() && sessionId != QLatin1String(".") && sessionId != QLatin1String(".."))
    return sessionId;
  return QString::fromLatin1(QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString eventFolder(const QDate& day, const QString& sessionId) {
  return ClientConfig::FileFullPath(
      {QStringLiteral("event"), day.toString(QStringLiteral("yyyyMMdd")), QStringLiteral("video"),
       folderName(sessionId)});
}

QString segmentFile(const QString& folder, int index) { return folder + "/" + QString::number(index) + ".mp4"; }

QString concatListFile(const QString& folder, const QString& sessionId) {
  return folder + "/" + folderName(sessionId) + ".bin";
}

QByteArray concatLine(const QString& segmentPath) {
  QString escaped = segmentPath;
  escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
  return ("file '" + escaped + "'\r\n").toLocal8Bit();
}

bool appendConcatLine(const QString& listFile, const QString& segmentPath) {
  QFile f(listFile);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  const QByteArray line = concatLine(segmentPath);
  return f.write(line) == line.size();
}

SeekPoint seekPoint(const QList<StorageVideoSession>& rows, int position) {
  SeekPoint p;
  int before = 0;
  for (int i = 0; i < rows.size(); ++i) {
    if (before + rows[i].duration > position) {
      p.index = i;
      p.offset = position - before;
      p.base = before;
      return p;
    }
    before += rows[i].duration;
  }
  return p;
}

QString ffmpegProgram() {
  const QString beside = QCoreApplication::applicationDirPath() + "/FFmpegBin/ffmpeg";
  const QFileInfo info(beside);
  if (info.isFile() && info.isExecutable()) return beside;
  return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

namespace {

bool written(const QString& target) {
  const QFileInfo info(target);
  return info.isFile() && info.size() > 0;
}

bool join(const QString& concatList, const QString& target, QString* error) {
  const QString program = ffmpegProgram();
  if (program.isEmpty()) {
    *error = QStringLiteral("no ffmpeg program");
    qInfo("start mp4 failed:%s", qUtf8Printable(*error));
    return false;
  }
  QProcess process;
  // The list names only our own segment files (checked by the caller); ffmpeg
  // may open local files only, and read them only as MP4, so that nothing in
  // a segment can lead it to another file or address.
  process.start(program,
                {"-nostdin", "-protocol_whitelist", "file", "-format_whitelist", "concat,mov", "-f", "concat",
                 "-safe", "0", "-i", concatList, "-c", "copy", target},
                QIODevice::ReadOnly);
  if (!process.waitForStarted(QivoraEventTunables::kJoinStartMs)) {
    *error = process.errorString();
    qInfo("start mp4 failed:%s", qUtf8Printable(*error));
    return false;
  }
  qInfo("start mp4 success");
  if (!process.waitForFinished(QivoraEventTunables::kJoinFinishMs)) {
    process.kill();
    process.waitForFinished(QivoraEventTunables::kJoinStartMs);
    *error = QStringLiteral("ffmpeg did not finish in time");
    qWarning("%s", qUtf8Printable(*error));
    return false;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    *error = QStringLiteral("ffmpeg failed (%1): %2")
                 .arg(process.exitCode())
                 .arg(QString::fromLocal8Bit(process.readAllStandardError().right(2000)));
    qWarning("%s", qUtf8Printable(*error));
    return false;
  }
  return true;
}

// The segments to save are segmentFile(folder, 0..segments-1) beside the
// first one; each must be an MP4 file, and the list must name exactly them.
bool segmentsAreOurs(int segments, const QString& firstSegment, const QString& concatList, QString* error) {
  const QString folder = QFileInfo(firstSegment).path();
  QByteArray expected;
  for (int i = 0; i < segments; ++i) {
    const QString segment = segments == 1 ? firstSegment : segmentFile(folder, i);
    if (!MediaSniff::fileIsIsoBmff(segment)) {
      *error = QStringLiteral("segment %1 is not an MP4 file").arg(i);
      return false;
    }
    expected += concatLine(segment);
  }
  if (segments < 2) return true;
  QFile list(concatList);
  if (!list.open(QIODevice::ReadOnly) || list.size() != expected.size() || list.readAll() != expected) {
    *error = QStringLiteral("the segment list does not name the segments");
    return false;
  }
  return true;
}

}  // namespace

bool saveVideo(int segments, const QString& firstSegment, const QString& concatList, const QString& target,
               QString* error) {
  QString reason;
  if (QFileInfo::exists(target)) {
    reason = QStringLiteral("target exists");
    if (error) *error = reason;
    return false;
  }
  bool ok = false;
  if (segments >= 1 && !segmentsAreOurs(segments, firstSegment, concatList, &reason)) {
    qWarning("saving the event video refused: %s", qUtf8Printable(reason));
  } else if (segments >= 2) {
    ok = join(concatList, target, &reason);
  } else if (segments == 1) {
    ok = QFile::copy(firstSegment, target);
    if (!ok) reason = QStringLiteral("copy failed");
  } else {
    reason = QStringLiteral("no segment");
  }
  if (ok && !written(target)) {
    ok = false;
    reason = QStringLiteral("nothing written");
  }
  if (!ok) QFile::remove(target);
  if (error) *error = reason;
  return ok;
}

}  // namespace QivoraEventMedia
