/*
 * Reads the big-endian size of the first box and compares it with the file's length, so a file cut
 * short inside that box is refused.
 */
#include "core/MediaSniff.h"

#include <QFile>

namespace MediaSniff {

namespace {
quint64 bigEndian(const QByteArray& b, int at, int bytes) {
  quint64 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
}  // namespace

bool isIsoBmff(const QByteArray& head, qint64 total) {
  if (head.size() < 8 || total < 8 || head.mid(4, 4) != "ftyp") return false;
  quint64 size = bigEndian(head, 0, 4);
  quint64 header = 8;
  if (size == 1) {
    if (head.size() < 16) return false;
    size = bigEndian(head, 8, 8);
    header = 16;
  }
  // A size field of 0 is refused, being below the header's 8; the bytes 00 00 00 18 give 24 and
  // need a total of at least 24.
  return size >= header && size <= static_cast<quint64>(total);
}

bool fileIsIsoBmff(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  return isIsoBmff(f.read(16), f.size());
}

}  // namespace MediaSniff
