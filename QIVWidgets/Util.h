#pragma once

#include <QString>

class QApplication;
class QWidget;

// Style-sheet text helpers for a widget or the whole application.
class Util {
 public:
  Util() = delete;
  // Appends the style sheet at path (UTF-8) to the target's style sheet; a
  // file that does not open changes nothing. Twice appends twice.
  static void loadCssStyle(const QString& path, QWidget* widget);
  static void loadCssStyle(const QString& path, QApplication* app);
  // Appends style unless the widget's style sheet already contains it.
  static void addStyle(const QString& style, QWidget* widget);
  // Removes every occurrence of style from the widget's style sheet.
  static void removeStyle(const QString& style, QWidget* widget);
};
