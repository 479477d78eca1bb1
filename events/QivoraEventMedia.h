#pragma once

#include <QByteArray>
#include <QDate>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

#include "cloud/ReplyModels.h"

// One video segment waiting to be played in the vendor-cloud event dialog.
struct playFile {
  double duration = 0;  // ms
  QString url;          // the segment file
  QString path;         // the same file; the player is given this one
  double seekTime = 0;  // ms into the segment where playing starts
  bool last = false;    // the event's last segment
};
Q_DECLARE_METATYPE(playFile)

// The event cache of the vendor-cloud dialog (segment files and the list the
// join reads) and saving an event's video.
namespace QivoraEventMedia {

// Result code of a load whose cache folder cannot be made.
constexpr int kCacheUnavailable = -1;

// The cache folder's name for a session id: the id itself when it is a plain
// name ([A-Za-z0-9._-]+, not "." or ".."), else the hex SHA-1 of its UTF-8
// bytes, so that no server text can lead the folder elsewhere.
QString folderName(const QString& sessionId);
// "event/<yyyyMMdd>/video/<folderName>" in the user data folder, created;
// empty when a level cannot be made.
QString eventFolder(const QDate& day, const QString& sessionId);
// <folder>/<index>.mp4
QString segmentFile(const QString& folder, int index);
// <folder>/<folderName>.bin
QString concatListFile(const QString& folder, const QString& sessionId);
// One line of the join's list: file '<path>' with every ' written as '\''
// (how the concat demuxer reads a quote), CR LF, local 8-bit encoding.
QByteArray concatLine(const QString& segmentPath);
bool appendConcatLine(const QString& listFile, const QString& segmentPath);

// Where a position (ms) of the whole event falls: the segment, the offset
// into it and the segment's start. At or past the total: segment 0 from 0.
struct SeekPoint {
  int index = 0;
  int offset = 0;
  int base = 0;
};
SeekPoint seekPoint(const QList<StorageVideoSession>& rows, int position);

// An event picture as the gateway sends it (a JPEG file, maybe followed by
// the decryption's padding), decoded by the picture reader (PictureReader),
// when it is whole: its markers lead from its start marker to its end
// marker and its decoder reports no data cut short (a JPEG cut short still
// decodes, its missing lines made up). A null image otherwise, and for a
// picture whose header declares more than the reader's bound (refused
// before it is decoded).
QImage wholePicture(const QByteArray& bytes);
// The length of the JPEG that starts `bytes`, up to and with its end marker,
// when its markers lead there (as wholePicture checks); 0 otherwise.
qsizetype jpegLength(const QByteArray& bytes);

// The external joiner: FFmpegBin/ffmpeg beside the program, else ffmpeg on
// PATH; empty when there is none.
QString ffmpegProgram();

// Saves an event's video into target, which must not exist yet: one segment
// is copied, more are joined (streams copied, in list order) by ffmpeg from
// the concat list, which must name exactly segmentFile(folder of the first,
// 0..segments-1); every segment must be an MP4 file (first box "ftyp") and
// ffmpeg reads local MP4 files only. Every segment is read through first: a
// segment that cannot be read, whose top-level boxes do not reach its end
// (bar the decryption's padding), or that gives fewer packets than its index
// lists fails the save, and so does one whose streams differ from the first
// segment's in kind, codec or codec parameters (a join keeps the first
// segment's). The saved file must then hold streams of the same parameters
// with, per stream, every packet and sound sample of the segments, each
// segment's part ending where the join places it, and playing as long from
// its first presentation time to its last as the join makes it: the join
// starts each segment where the segment's longest stream ended, so a stream
// ending earlier leaves a gap at the joint, which is not missing media. True
// only when the copy succeeded or ffmpeg exited normally with 0 and target
// then holds all of that; on failure nothing is left at target. `error`
// receives the reason.
bool saveVideo(int segments, const QString& firstSegment, const QString& concatList, const QString& target,
               QString* error);

}  // namespace QivoraEventMedia
