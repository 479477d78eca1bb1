#pragma once

#include <QString>

class QWidget;

namespace qivtest {
// Saves widget->grab() as <QIV_SCREENSHOT_DIR>/<name>.png for a person to
// look at; returns false when the folder is not set or the file not written.
bool saveScreenshot(QWidget* widget, const QString& name);
}  // namespace qivtest
