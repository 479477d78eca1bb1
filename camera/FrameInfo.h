#pragma once

#include <QMetaType>

// Play statistics of the active stream; a plain value copied freely.
struct FrameInfo {
  int timestamp = 0;  // Unix seconds of the shown picture
  bool isPlayback = false;
  int netSpeed = 0;  // received bytes per second
  int recordSeconds = 0;
  bool buffering = false;
  bool timedOut = false;
};
Q_DECLARE_METATYPE(FrameInfo)
