#pragma once

#include <QString>

// One row of the settings dialog's device table.
struct DeviceSort {
  QString name;
  QString id;
  QString status;
  QString room;
  QString productKey;
};
