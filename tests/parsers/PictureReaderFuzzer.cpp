// Pictures from outside (event pictures and thumbnails from the cloud, the
// account picture), every kind the reader tells by its first bytes: a
// picture it returns is within the bound, whatever its header declared.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

#include "core/CoreTunables.h"
#include "core/PictureReader.h"

// Qt's decoders warn of every damaged file (libpng's errors among them);
// the output would be that alone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QImage image = PictureReader::decode(bytes);
  if (image.isNull()) return 0;
  const qint64 width = image.width();
  const qint64 height = image.height();
  if (width > CoreTunables::kPictureMaxSide || height > CoreTunables::kPictureMaxSide ||
      width * height > CoreTunables::kPictureMaxPixels)
    __builtin_trap();
  return 0;
}
