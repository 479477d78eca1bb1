#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a downloaded media file really is, judged from its first bytes.
namespace MediaSniff {

// True when the bytes begin an ISO-BMFF (MP4/MOV) file: a first box of type
// "ftyp" whose size (32-bit, or 64-bit when the 32-bit field is 1) is at
// least its header and within `total`, the size of the whole file.
bool isIsoBmff(const QByteArray& head, qint64 total);

// The same for a file on disk; false when it cannot be read.
bool fileIsIsoBmff(const QString& path);

}  // namespace MediaSniff
