#pragma once

#include <QMetaType>
#include <QVector>
#include <QtGlobal>

// One recorded span of the memory-card timeline (12 bytes with padding).
struct RecordFileHeader {
  qint32 start = 0;   // Unix seconds
  qint32 length = 0;  // seconds
  quint8 kind = 0;
  quint8 flag = 0;
  quint8 reserved = 0;
};
Q_DECLARE_METATYPE(RecordFileHeader)
