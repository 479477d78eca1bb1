#pragma once

#include <QString>

// What an event dialog needs to know about its camera. The tile fills one on
// the stack and hands it to the dialog's constructor, which keeps a copy.
struct optParams {
  QString name;             // the camera's name as the tile shows it
  QString productKey;       // product key of the camera's device profile
  QString iotId;            // the camera's device id
  int fromOfflinePage = 0;  // 1: opened from the tile's offline page
  int owned = 0;            // 1: the account owns the camera
};
