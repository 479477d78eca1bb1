#pragma once

#include <QChar>
#include <QList>

// The characters that may not appear in paths and in file names. Both lists
// are built once before main() runs and never change.
class PathUtility {
 public:
  PathUtility() {}
  ~PathUtility() {}

  // '"', '<', '>', '|' and the control characters U+0000..U+001F (36).
  static const QList<QChar>& getInvalidPathChars();
  // The path list, then ':', '*', '?' and '/' (40).
  static const QList<QChar>& getInvalidFileNameChars();
};
