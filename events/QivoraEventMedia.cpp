#include "events/QivoraEventMedia.h"

#include <algorithm>
#include <numeric>

#include <QCoreApplication>
#include <QMap>
#include <QVector>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

extern "C" {
#include <libavformat/avformat.h>
}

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

// What reading a whole MP4 file gave: its packets per kind of stream.
struct ReadThrough {
  bool ok = false;
  QString why;
  int streams = 0;
  QMap<int, qint64> packets;  // AVMediaType -> packets read
};

// Reads every packet of a local MP4 file (file protocol and the MP4 reader
// only). Fails when the file cannot be opened, a read fails, or a stream
// gives fewer packets than its index lists (the file was cut short).
ReadThrough readThrough(const QString& path) {
  ReadThrough r;
  AVFormatContext* ctx = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  av_dict_set(&opts, "format_whitelist", "mov", 0);
  const QByteArray name = "file:" + QFile::encodeName(path);
  const int opened = avformat_open_input(&ctx, name.constData(), av_find_input_format("mov"), &opts);
  av_dict_free(&opts);
  if (opened < 0) {
    r.why = QStringLiteral("cannot be read");
    return r;
  }
  if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams == 0) {
    avformat_close_input(&ctx);
    r.why = QStringLiteral("has no streams");
    return r;
  }
  r.streams = static_cast<int>(ctx->nb_streams);
  QVector<qint64> perStream(r.streams, 0);
  AVPacket* pkt = av_packet_alloc();
  int ret = pkt ? 0 : AVERROR(ENOMEM);
  while (ret >= 0 && (ret = av_read_frame(ctx, pkt)) >= 0) {
    if (pkt->stream_index >= 0 && pkt->stream_index < r.streams) ++perStream[pkt->stream_index];
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (ret != AVERROR_EOF) {
    r.why = QStringLiteral("read error");
  } else {
    r.ok = true;
    for (int i = 0; i < r.streams; ++i) {
      const AVStream* st = ctx->streams[i];
      if (st->nb_frames > 0 && perStream[i] < st->nb_frames) {
        r.ok = false;
        r.why = QStringLiteral("stream %1 cut short (%2 of %3 packets)").arg(i).arg(perStream[i]).arg(st->nb_frames);
      }
      r.packets[st->codecpar->codec_type] += perStream[i];
    }
    if (r.ok && std::accumulate(perStream.begin(), perStream.end(), qint64(0)) == 0) {
      r.ok = false;
      r.why = QStringLiteral("has no packets");
    }
  }
  avformat_close_input(&ctx);
  return r;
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

// Every segment is read through; the sum of their packets per kind of
// stream is what the saved file must hold.
bool segmentsAreWhole(int segments, const QString& firstSegment, ReadThrough* total, QString* error) {
  const QString folder = QFileInfo(firstSegment).path();
  for (int i = 0; i < segments; ++i) {
    const QString segment = segments == 1 ? firstSegment : segmentFile(folder, i);
    const ReadThrough r = readThrough(segment);
    if (!r.ok) {
      *error = QStringLiteral("segment %1 %2").arg(i).arg(r.why);
      return false;
    }
    total->streams = std::max(total->streams, r.streams);
    for (auto it = r.packets.constBegin(); it != r.packets.constEnd(); ++it) total->packets[it.key()] += it.value();
  }
  total->ok = true;
  return true;
}

// The saved file holds every packet of every segment, in as many streams.
bool savedIsWhole(const QString& target, const ReadThrough& expected, QString* error) {
  const ReadThrough r = readThrough(target);
  if (!r.ok) {
    *error = QStringLiteral("the saved file %1").arg(r.why);
    return false;
  }
  if (r.streams != expected.streams || r.packets != expected.packets) {
    *error = QStringLiteral("the saved file holds %1 streams and %2 packets of the segments' %3 and %4")
                 .arg(r.streams)
                 .arg(std::accumulate(r.packets.begin(), r.packets.end(), qint64(0)))
                 .arg(expected.streams)
                 .arg(std::accumulate(expected.packets.begin(), expected.packets.end(), qint64(0)));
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
  ReadThrough expected;
  if (segments >= 1 && !segmentsAreOurs(segments, firstSegment, concatList, &reason)) {
    qWarning("saving the event video refused: %s", qUtf8Printable(reason));
  } else if (segments >= 1 && !segmentsAreWhole(segments, firstSegment, &expected, &reason)) {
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
  // ffmpeg ends a join without an error when a segment stops early: the
  // saved file must hold all that the segments hold.
  if (ok && !savedIsWhole(target, expected, &reason)) {
    ok = false;
    qWarning("saving the event video failed: %s", qUtf8Printable(reason));
  }
  if (!ok) QFile::remove(target);
  if (error) *error = reason;
  return ok;
}

}  // namespace QivoraEventMedia
