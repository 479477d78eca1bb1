#pragma once

#include <QString>

class QApplication;

class Util {
 public:
  // Appends the style sheet at path (UTF-8) to the application's style sheet;
  // a file that does not open changes nothing.
  static void loadCssStyle(const QString& path, QApplication* app);
};
