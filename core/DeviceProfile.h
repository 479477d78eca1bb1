#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One selectable video resolution of a camera product.
struct VideoSolution {
  int id = 0;
  QString name;
  int width = 0;
  int height = 0;
};

// One event type a camera product reports: its code and two translation keys.
struct DeviceEventType {
  QString code;
  QString name;
  QString displayKey;
};

// Capabilities of one camera product, from the device-profile document.
struct DeviceProfile {
  QString productKey;
  bool notCamera = false;
  int ptzDirection = 0;
  int cloudStorage = 0;
  QString cloudVersion;
  QList<DeviceEventType> eventList;
  QList<VideoSolution> videoSolutions;

  // {1, "SD", 640, 360} and {2, "HD", 1920, 1080}.
  static QList<VideoSolution> defaultVideoSolutions();
  // Parses a device-profile document {"devices": [...]} into profiles (the
  // caller owns them); `count` receives the number of elements of "devices".
  // False when the bytes are not JSON.
  static bool parseList(const QByteArray& bytes, QList<DeviceProfile*>& out, int& count);
};
