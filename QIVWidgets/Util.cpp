/*
 * Edits style sheets as plain text: each helper reads the target's current sheet, changes it and
 * sets the whole again.
 */
#include "QIVWidgets/Util.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace {
bool readCss(const QString& path, QString& css) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  css = QString::fromUtf8(f.readAll());
  return true;
}
}  // namespace

void Util::loadCssStyle(const QString& path, QWidget* widget) {
  QString css;
  if (!widget || !readCss(path, css)) return;
  widget->setStyleSheet(widget->styleSheet() + css);
}

void Util::loadCssStyle(const QString& path, QApplication* app) {
  QString css;
  if (!app || !readCss(path, css)) return;
  app->setStyleSheet(app->styleSheet() + css);
}

void Util::addStyle(const QString& style, QWidget* widget) {
  if (!widget) return;
  const QString current = widget->styleSheet();
  // A substring test, so a style that is part of a longer rule counts as present.
  if (current.contains(style, Qt::CaseSensitive)) return;
  widget->setStyleSheet(current + style);
}

void Util::removeStyle(const QString& style, QWidget* widget) {
  if (!widget || style.isEmpty()) return;
  QString current = widget->styleSheet();
  // Matches the exact text; the same style with other spacing stays.
  current.remove(style, Qt::CaseSensitive);
  widget->setStyleSheet(current);
}
