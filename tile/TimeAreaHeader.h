#pragma once

#include <QMetaType>
#include <QVector>

#include <cstdint>

// Kind of a coloured stretch of the memory-card timeline.
enum TimeAreaKind : uint8_t {
  TimeAreaPlain = 0,
  TimeAreaMotion = 1,
  TimeAreaSaved = 2,
};

// One coloured stretch of the timeline: [start, start + length) in Unix seconds.
struct TimeAreaHeader {
  int start = 0;
  int length = 0;
  uint8_t kind = TimeAreaPlain;
};
Q_DECLARE_METATYPE(TimeAreaHeader)
