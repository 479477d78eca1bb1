#include "Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace qivtest {
bool saveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("QIV_SCREENSHOT_DIR");
  if (dir.isEmpty() || !widget) return false;
  if (!QDir().mkpath(dir)) return false;
  return widget->grab().save(dir + "/" + name + ".png", "PNG");
}
}  // namespace qivtest
