/*
 * Builds two lists, the file-name one extending the path one, each held in a function-local static
 * that is filled on the first call and returned by reference.
 */
#include "core/PathUtility.h"

namespace {

QList<QChar> makePathChars() {
  QList<QChar> list{QChar(0x22), QChar(0x3C), QChar(0x3E), QChar(0x7C)};
  // Ends at 0x1F, which adds 32 characters to the 4 above.
  for (ushort c = 0; c < 0x20; ++c) list.append(QChar(c));
  return list;
}

QList<QChar> makeFileNameChars() {
  QList<QChar> list = makePathChars();
  list << QChar(0x3A) << QChar(0x2A) << QChar(0x3F) << QChar(0x2F);
  return list;
}

}  // namespace

const QList<QChar>& PathUtility::getInvalidPathChars() {
  // Being local, the list is complete even for a caller that runs during another file's static
  // initialisation, before g_built is set.
  static const QList<QChar> list = makePathChars();
  return list;
}

const QList<QChar>& PathUtility::getInvalidFileNameChars() {
  static const QList<QChar> list = makeFileNameChars();
  return list;
}

namespace {
// Builds both lists before main() so no later caller pays for it.
[[maybe_unused]] const bool g_built = (PathUtility::getInvalidPathChars(), PathUtility::getInvalidFileNameChars(), true);
}  // namespace
