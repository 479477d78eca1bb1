#pragma once

#include <QMetaType>
#include <QString>

// One downloaded event-video segment waiting to be played.
struct playFile {
  double duration = 0;  // the segment's length
  QString url;
  QString path;  // the local file the player is given
  double seekTime = 0;
  bool last = false;  // the event's last segment
};
Q_DECLARE_METATYPE(playFile)
