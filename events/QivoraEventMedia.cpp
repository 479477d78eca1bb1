#include "events/QivoraEventMedia.h"

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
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
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "core/ClientConfig.h"
#include "core/MediaSniff.h"
#include "core/PictureReader.h"
#include "QuellixPullStream/picture/JpegPicture.h"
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

// What follows the end-of-image marker (the decryption's padding) is not
// part of the picture.
qsizetype jpegLength(const QByteArray& bytes) {
  return static_cast<qsizetype>(
      picture::jpeg_length(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
}

QImage wholePicture(const QByteArray& bytes) {
  if (jpegLength(bytes) == 0) return QImage();
  return PictureReader::decode(bytes);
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

// One stream of an MP4 file as a join sees it: what it holds and what a
// decoder needs to know of it. A join copies packets and keeps the first
// segment's parameters, so every segment must agree on these.
struct StreamFacts {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0;
  int height = 0;
  int format = -1;  // pixel or sample format; -1 when not known
  int sampleRate = 0;
  int channels = 0;
  QByteArray extradata;  // the decoder's set-up (parameter sets, audio config)
  qint64 packets = 0;
  // Sound: the samples its packets hold, by their sizes (PCM and G.711) or
  // the codec's frame size, never by their durations, which a join sets
  // anew; -1 when a packet does not tell.
  qint64 samples = 0;
  // How long the stream plays: from its earliest presentation time to the
  // latest one's end (a packet's time plus its duration). Packets in
  // decoding order (B-frames) and a join that sets durations anew do not
  // change it; for a stream of several segments, their spans added up.
  qint64 spanUs = 0;
  qint64 firstUs = AV_NOPTS_VALUE;
  qint64 endUs = AV_NOPTS_VALUE;
  qint64 lastUs = AV_NOPTS_VALUE;  // the latest presentation time
  QVector<qint64> atUs;            // each packet's presentation time, in file order
};

// What reading a whole MP4 file gave: its streams in file order, and where
// the file starts and how long it lasts as a join sees it (its streams'
// earliest start, and its longest stream's end from there).
struct ReadThrough {
  bool ok = false;
  QString why;
  QVector<StreamFacts> streams;
  qint64 startUs = 0;
  qint64 durationUs = 0;
};

// What the join of the segments must give per stream. The join places each
// segment after the previous one's duration (where its longest stream
// ended) and shifts the segment's times by that place less its start, so a
// stream ending earlier in its segment leaves a gap at the joint. Places
// are on the join's time line; the saved file may begin it elsewhere, so
// they are compared from the stream's first presentation time.
struct JoinedStream {
  StreamFacts facts;           // segment 0's parameters; packets, samples and spans of all
  QVector<qint64> packets;     // per segment
  QVector<qint64> lastAtUs;    // per segment: its latest presentation time, placed
  qint64 firstAtUs = 0;        // the stream's earliest presentation time, placed
  qint64 endAtUs = 0;          // the end of its last packet in the last segment, placed
};

// The padding that decrypting a segment leaves after its last box: 0x80,
// then zeros, 16 bytes at most.
bool isDecryptionPadding(const QByteArray& tail) {
  if (tail.isEmpty() || tail.size() > 16 || static_cast<quint8>(tail[0]) != 0x80) return false;
  return std::all_of(tail.begin() + 1, tail.end(), [](char c) { return c == 0; });
}

// The top-level boxes of an MP4 file follow one another to its very end (or
// to the decryption's padding); a file cut short ends inside its last box
// (or inside a box header). A size of 0 runs to the end of the file.
bool boxesReachTheEnd(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *why = QStringLiteral("cannot be read");
    return false;
  }
  const qint64 total = f.size();
  qint64 at = 0;
  while (at < total) {
    if (!f.seek(at)) break;
    const QByteArray head = f.read(16);
    if (head.size() < 8) break;
    auto be = [&head](int from, int bytes) {
      quint64 v = 0;
      for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<quint8>(head[from + i]);
      return v;
    };
    quint64 size = be(0, 4);
    quint64 header = 8;
    if (size == 0) return true;
    if (size == 1) {
      if (head.size() < 16) break;
      size = be(8, 8);
      header = 16;
    }
    if (size < header || size > static_cast<quint64>(total - at)) break;
    at += static_cast<qint64>(size);
  }
  if (at == total) return true;
  if (total - at <= 16 && f.seek(at) && isDecryptionPadding(f.read(total - at))) return true;
  *why = QStringLiteral("cut short (the box at byte %1 runs past the end of the file, %2 bytes)").arg(at).arg(total);
  return false;
}

QString codecName(AVCodecID id) { return QString::fromLatin1(avcodec_get_name(id)); }

// The first parameter in which b differs from a, or empty when none does.
QString difference(const StreamFacts& a, const StreamFacts& b) {
  if (a.type != b.type) {
    const char* ta = av_get_media_type_string(a.type);
    const char* tb = av_get_media_type_string(b.type);
    return QStringLiteral("%1 instead of %2").arg(tb ? tb : "unknown", ta ? ta : "unknown");
  }
  if (a.codec != b.codec) return QStringLiteral("codec %1 instead of %2").arg(codecName(b.codec), codecName(a.codec));
  if (a.width != b.width || a.height != b.height)
    return QStringLiteral("%1x%2 instead of %3x%4").arg(b.width).arg(b.height).arg(a.width).arg(a.height);
  if (a.format >= 0 && b.format >= 0 && a.format != b.format)
    return QStringLiteral("format %1 instead of %2").arg(b.format).arg(a.format);
  if (a.sampleRate != b.sampleRate)
    return QStringLiteral("%1 Hz instead of %2 Hz").arg(b.sampleRate).arg(a.sampleRate);
  if (a.channels != b.channels)
    return QStringLiteral("%1 channels instead of %2").arg(b.channels).arg(a.channels);
  if (a.extradata != b.extradata) return QStringLiteral("other codec parameters");
  return QString();
}

// Reads every packet of a local MP4 file (file protocol and the MP4 reader
// only). Fails when the file cannot be opened, its boxes do not reach its
// end, a read fails, a stream gives fewer packets than its index lists (the
// file was cut short), or it has no packets at all.
ReadThrough readThrough(const QString& path) {
  ReadThrough r;
  if (!boxesReachTheEnd(path, &r.why)) return r;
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
  const int streams = static_cast<int>(ctx->nb_streams);
  r.streams.resize(streams);
  for (int i = 0; i < streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    StreamFacts& s = r.streams[i];
    s.type = par->codec_type;
    s.codec = par->codec_id;
    s.format = par->format;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      s.width = par->width;
      s.height = par->height;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      s.sampleRate = par->sample_rate;
      s.channels = par->ch_layout.nb_channels;
    }
    if (par->extradata && par->extradata_size > 0)
      s.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
  }
  AVPacket* pkt = av_packet_alloc();
  int ret = pkt ? 0 : AVERROR(ENOMEM);
  while (ret >= 0 && (ret = av_read_frame(ctx, pkt)) >= 0) {
    if (pkt->stream_index >= 0 && pkt->stream_index < streams) {
      StreamFacts& s = r.streams[pkt->stream_index];
      ++s.packets;
      AVCodecParameters* par = ctx->streams[pkt->stream_index]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && s.samples >= 0) {
        const int samples = av_get_audio_frame_duration2(par, pkt->size);
        s.samples = samples > 0 ? s.samples + samples : -1;
      }
      const AVRational tb = ctx->streams[pkt->stream_index]->time_base;
      const qint64 at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (at != AV_NOPTS_VALUE) {
        const qint64 startUs = av_rescale_q(at, tb, AV_TIME_BASE_Q);
        const qint64 endUs = av_rescale_q(at + std::max<int64_t>(pkt->duration, 0), tb, AV_TIME_BASE_Q);
        s.firstUs = s.firstUs == AV_NOPTS_VALUE ? startUs : std::min(s.firstUs, startUs);
        s.endUs = s.endUs == AV_NOPTS_VALUE ? endUs : std::max(s.endUs, endUs);
        s.lastUs = s.lastUs == AV_NOPTS_VALUE ? startUs : std::max(s.lastUs, startUs);
      }
      s.atUs.append(at != AV_NOPTS_VALUE ? av_rescale_q(at, tb, AV_TIME_BASE_Q) : AV_NOPTS_VALUE);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (ret != AVERROR_EOF) {
    r.why = QStringLiteral("read error");
  } else {
    r.ok = true;
    qint64 all = 0;
    for (int i = 0; i < streams; ++i) {
      // The index lists what the file announces: a packet per entry (a chunk
      // of samples for PCM and G.711 sound, a frame otherwise).
      const qint64 listed = avformat_index_get_entries_count(ctx->streams[i]);
      if (r.ok && r.streams[i].packets < listed) {
        r.ok = false;
        r.why = QStringLiteral("stream %1 cut short (%2 of %3 packets)").arg(i).arg(r.streams[i].packets).arg(listed);
      }
      all += r.streams[i].packets;
      if (r.streams[i].firstUs != AV_NOPTS_VALUE) r.streams[i].spanUs = r.streams[i].endUs - r.streams[i].firstUs;
    }
    if (r.ok && all == 0) {
      r.ok = false;
      r.why = QStringLiteral("has no packets");
    }
    // As the join takes them: the file's start, and its duration when known,
    // else the end of its packets from that start.
    qint64 endUs = AV_NOPTS_VALUE;
    for (const StreamFacts& s : r.streams)
      if (s.endUs != AV_NOPTS_VALUE) endUs = endUs == AV_NOPTS_VALUE ? s.endUs : std::max(endUs, s.endUs);
    r.startUs = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    if (ctx->duration > 0)
      r.durationUs = ctx->duration;
    else if (endUs != AV_NOPTS_VALUE)
      r.durationUs = endUs - r.startUs;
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

// Every segment is read through and must match the first one stream for
// stream (kind, codec and its parameters): a join copies packets under the
// first segment's parameters, so a segment coded otherwise would not decode
// in the saved file. Gives per stream what the join of them must hold.
bool segmentsAreWhole(int segments, const QString& firstSegment, QVector<JoinedStream>* joined, QString* error) {
  const QString folder = QFileInfo(firstSegment).path();
  qint64 placeUs = 0;  // where the join places the segment
  for (int i = 0; i < segments; ++i) {
    const QString segment = segments == 1 ? firstSegment : segmentFile(folder, i);
    const ReadThrough r = readThrough(segment);
    if (!r.ok) {
      *error = QStringLiteral("segment %1 %2").arg(i).arg(r.why);
      return false;
    }
    if (i == 0) {
      joined->resize(r.streams.size());
      for (int s = 0; s < r.streams.size(); ++s) {
        JoinedStream& j = (*joined)[s];
        j.facts = r.streams[s];
        j.facts.packets = j.facts.samples = j.facts.spanUs = 0;
        j.facts.atUs.clear();
        j.firstAtUs = r.streams[s].firstUs != AV_NOPTS_VALUE ? r.streams[s].firstUs - r.startUs : 0;
      }
    } else if (r.streams.size() != joined->size()) {
      *error = QStringLiteral("segment %1 has %2 streams, segment 0 has %3")
                   .arg(i)
                   .arg(r.streams.size())
                   .arg(joined->size());
      return false;
    }
    for (int s = 0; s < r.streams.size(); ++s) {
      JoinedStream& j = (*joined)[s];
      const StreamFacts& got = r.streams[s];
      const QString differs = difference(j.facts, got);
      if (!differs.isEmpty()) {
        *error = QStringLiteral("segment %1 does not match segment 0 (stream %2: %3)").arg(i).arg(s).arg(differs);
        return false;
      }
      j.facts.packets += got.packets;
      j.facts.samples = j.facts.samples < 0 || got.samples < 0 ? -1 : j.facts.samples + got.samples;
      j.facts.spanUs += got.spanUs;
      j.packets.append(got.packets);
      j.lastAtUs.append(got.lastUs != AV_NOPTS_VALUE ? placeUs + got.lastUs - r.startUs : AV_NOPTS_VALUE);
      if (got.endUs != AV_NOPTS_VALUE) j.endAtUs = placeUs + got.endUs - r.startUs;
    }
    placeUs += r.durationUs;
  }
  return true;
}

// The saved file holds every packet and sound sample of every segment in
// streams of the same kind, codec and parameters. Per stream, it lasts as
// long from its first presentation time to its last one's end as the join
// makes it, give or take a packet at each joint (the join may set a
// packet's time or duration anew: a stream's first one stretched to where
// the file begins, a sound frame moved past the previous one's end, the last
// one's duration), by the segments' own mean packet length, never by the
// saved file's packets. And each segment's part ends where the join places
// it after the previous segment's part, give or take one packet: nothing
// ends early (or late) inside a segment.
bool savedIsWhole(const QString& target, const QVector<JoinedStream>& joined, QString* error) {
  const ReadThrough r = readThrough(target);
  if (!r.ok) {
    *error = QStringLiteral("the saved file %1").arg(r.why);
    return false;
  }
  if (r.streams.size() != joined.size()) {
    *error = QStringLiteral("the saved file holds %1 streams of the segments' %2")
                 .arg(r.streams.size())
                 .arg(joined.size());
    return false;
  }
  for (int s = 0; s < r.streams.size(); ++s) {
    const JoinedStream& want = joined[s];
    const StreamFacts& got = r.streams[s];
    const QString differs = difference(want.facts, got);
    if (!differs.isEmpty()) {
      *error = QStringLiteral("the saved file's stream %1 differs from the segments' (%2)").arg(s).arg(differs);
      return false;
    }
    if (got.packets != want.facts.packets) {
      *error = QStringLiteral("the saved file's stream %1 holds %2 packets of the segments' %3")
                   .arg(s)
                   .arg(got.packets)
                   .arg(want.facts.packets);
      return false;
    }
    if (want.facts.samples >= 0 && got.samples != want.facts.samples) {
      *error = QStringLiteral("the saved file's stream %1 holds %2 sound samples of the segments' %3")
                   .arg(s)
                   .arg(got.samples)
                   .arg(want.facts.samples);
      return false;
    }
    if (got.firstUs == AV_NOPTS_VALUE) continue;  // no times to place
    const qint64 packetUs = want.facts.packets > 0 ? want.facts.spanUs / want.facts.packets : 0;
    const qint64 slack = static_cast<qint64>(want.packets.size()) * packetUs;
    const qint64 wantUs = want.endAtUs - want.firstAtUs;
    if (std::abs(got.spanUs - wantUs) > slack) {
      *error = QStringLiteral("the saved file's stream %1 lasts %2 ms of the segments' %3 ms")
                   .arg(s)
                   .arg(got.spanUs / 1000)
                   .arg(wantUs / 1000);
      return false;
    }
    // The segments' packets follow one another in the saved file, each
    // segment's as many as it holds. Segment 0's part is placed from the
    // stream's first time (with the slack of the whole), every later one
    // from the previous part's last time.
    qint64 from = 0;
    qint64 gotBeforeUs = got.firstUs;
    qint64 wantBeforeUs = want.firstAtUs;
    for (int k = 0; k < want.packets.size(); ++k) {
      const qint64 to = from + want.packets[k];
      qint64 lastUs = AV_NOPTS_VALUE;
      for (qint64 p = from; p < to; ++p) {
        const qint64 at = got.atUs[static_cast<int>(p)];
        if (at != AV_NOPTS_VALUE) lastUs = lastUs == AV_NOPTS_VALUE ? at : std::max(lastUs, at);
      }
      from = to;
      if (lastUs == AV_NOPTS_VALUE || want.lastAtUs[k] == AV_NOPTS_VALUE) continue;
      const qint64 gotEndsUs = lastUs - got.firstUs;
      const qint64 wantEndsUs = want.lastAtUs[k] - want.firstAtUs;
      const qint64 off = (lastUs - gotBeforeUs) - (want.lastAtUs[k] - wantBeforeUs);
      gotBeforeUs = lastUs;
      wantBeforeUs = want.lastAtUs[k];
      if (std::abs(off) > (k == 0 ? slack : packetUs)) {
        *error = QStringLiteral("the saved file's stream %1 ends %2 in segment %3 (at %4 ms of %5 ms)")
                     .arg(s)
                     .arg(off < 0 ? QStringLiteral("early") : QStringLiteral("late"))
                     .arg(k)
                     .arg(gotEndsUs / 1000)
                     .arg(wantEndsUs / 1000);
        return false;
      }
    }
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
  QVector<JoinedStream> expected;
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
