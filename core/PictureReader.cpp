#include "core/PictureReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <QBuffer>
#include <QImageReader>
#include <QSize>
#include <QtEndian>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "core/CoreTunables.h"

namespace PictureReader {

namespace {

bool startsWith(const QByteArray& bytes, const char* magic, int n, int at = 0) {
  return bytes.size() >= at + n && std::memcmp(bytes.constData() + at, magic, static_cast<size_t>(n)) == 0;
}

// The reader of a picture by its first bytes; null for any other kind.
const char* kindOf(const QByteArray& bytes) {
  if (startsWith(bytes, "\xFF\xD8\xFF", 3)) return "jpeg";
  if (startsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) return "png";
  if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6)) return "gif";
  if (startsWith(bytes, "BM", 2)) return "bmp";
  if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8)) return "webp";
  return nullptr;
}

bool withinBound(qint64 width, qint64 height) {
  return width > 0 && height > 0 && width <= CoreTunables::kPictureMaxSide &&
         height <= CoreTunables::kPictureMaxSide && width * height <= CoreTunables::kPictureMaxPixels;
}

// A GIF's screen (the size after its signature). Qt's GIF decoder draws the
// first image on a canvas of the screen's size, while the size its reader
// tells without decoding is the first image's extent when the screen is much
// larger than that image; the canvas is held to the bound too.
QSize gifScreen(const QByteArray& bytes) {
  if (bytes.size() < 10) return QSize();
  const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
  return QSize(qFromLittleEndian<quint16>(b + 6), qFromLittleEndian<quint16>(b + 8));
}

// libjpeg reports a fault through error_exit and damage it decodes past
// (made-up lines) as a warning; both end the decode here. Every decode has
// its own error manager, so this holds on any thread, whatever else logs.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf failed;
};

[[noreturn]] void jpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

void jpegMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace output
  switch (info->err->msg_code) {
    case JWRN_HIT_MARKER:     // coded data ends before the picture does
    case JWRN_JPEG_EOF:       // the file ends before the picture does
    case JWRN_HUFF_BAD_CODE:  // coded data that is no code
    case JWRN_MUST_RESYNC:    // coded data lost between restart markers
      jpegFailed(info);
    default:
      break;
  }
}

// What a JPEG decode fills; it lives in the caller, outside the frame that
// a fault jumps back to.
struct JpegJob {
  const QByteArray* bytes = nullptr;
  QImage image;
  QByteArray cmykRow;
};

// Reads the header, refuses a declared size over the bound, then decodes.
// No object with a destructor lives in this frame.
bool readJpeg(JpegJob* job) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegFailed;
  errors.mgr.emit_message = jpegMessage;
  if (setjmp(errors.failed)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(job->bytes->constData()),
               static_cast<unsigned long>(job->bytes->size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !withinBound(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  QImage::Format format = QImage::Format_RGB32;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
    format = QImage::Format_Grayscale8;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
  } else {
    // Straight into 0xAARRGGBB words, alpha 0xFF.
    info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  }
  jpeg_start_decompress(&info);
  job->image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), format);
  if (job->image.isNull()) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  const bool cmyk = info.out_color_space == JCS_CMYK;
  if (cmyk) job->cmykRow.resize(static_cast<int>(info.output_width) * 4);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW row = cmyk ? reinterpret_cast<JSAMPROW>(job->cmykRow.data()) : job->image.scanLine(y);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (!cmyk) continue;
    // Adobe's files hold CMYK inverted.
    auto* out = reinterpret_cast<QRgb*>(job->image.scanLine(y));
    const auto* in = reinterpret_cast<const quint8*>(job->cmykRow.constData());
    for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4) {
      if (info.saw_Adobe_marker) {
        const int k = in[3];
        out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
      } else {
        const int k = 255 - in[3];
        out[x] = qRgb(k - k * in[0] / 255, k - k * in[1] / 255, k - k * in[2] / 255);
      }
    }
  }
  const bool whole = info.output_scanline == info.output_height;
  if (whole) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return whole;
}

}  // namespace

QImage decode(const QByteArray& bytes) {
  const char* kind = kindOf(bytes);
  if (!kind) return QImage();
  if (std::strcmp(kind, "jpeg") == 0) {
    JpegJob job;
    job.bytes = &bytes;
    return readJpeg(&job) ? job.image : QImage();
  }
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  QImageReader reader(&buffer, kind);
  reader.setDecideFormatFromContent(false);
  // The size the header declares, read without decoding: the decoder
  // allocates that much before it reads any pixel.
  QSize declared = reader.size();
  if (!declared.isValid()) return QImage();
  if (std::strcmp(kind, "gif") == 0) declared = declared.expandedTo(gifScreen(bytes));
  if (!withinBound(declared.width(), declared.height())) return QImage();
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

}  // namespace PictureReader
