#include "core/PictureReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QBuffer>
#include <QImageReader>
#include <QSize>

#include <sys/mman.h>

#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "QuellixPullStream/picture/PictureShape.h"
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

// A mapping of a picture's own, unmapped when the last image sharing it goes.
struct OwnMapping {
  void* at;
  size_t bytes;
};

void unmapPixels(void* info) {
  auto* mapping = static_cast<OwnMapping*>(info);
  munmap(mapping->at, mapping->bytes);
  delete mapping;
}

// A picture to decode into (8 bits a sample: grey, or one word a pixel);
// many pixels get a mapping of their own (CoreTunables::kPictureOwnMappingBytes).
// Null when there is no memory for it.
QImage blankPicture(int width, int height, QImage::Format format) {
  const qint64 bytesPerLine = (qint64(width) * (format == QImage::Format_Grayscale8 ? 1 : 4) + 3) / 4 * 4;
  const qint64 bytes = bytesPerLine * height;
  if (bytes < CoreTunables::kPictureOwnMappingBytes) return QImage(width, height, format);
  void* at = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return QImage();
  auto* mapping = new OwnMapping{at, static_cast<size_t>(bytes)};
  QImage image(static_cast<uchar*>(at), width, height, static_cast<int>(bytesPerLine), format, unmapPixels, mapping);
  if (image.isNull()) unmapPixels(mapping);
  return image;
}

bool withinBound(qint64 width, qint64 height) {
  return width > 0 && height > 0 && width <= CoreTunables::kPictureMaxSide &&
         height <= CoreTunables::kPictureMaxSide && width * height <= CoreTunables::kPictureMaxPixels;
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

// Called between the decoder's steps (each scan's header, each row of
// blocks): a picture of more scans than an encoder writes ends the decode
// at the scan over the bound, before that scan is decoded.
void jpegProgress(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > CoreTunables::kJpegMaxScans) jpegFailed(info);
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
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  progress.progress_monitor = jpegProgress;
  info.progress = &progress;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(job->bytes->constData()),
               static_cast<unsigned long>(job->bytes->size()));
  // Arithmetic-coded data is refused: no camera or common encoder writes
  // it, common viewers and the SDK's check do not read it, and its decoding
  // work is not bounded by its size (the adaptive coder codes the decisions
  // it has learnt in next to no bits, so a few hundred bytes have the
  // decoder work through every coefficient of 16 megapixels in each scan).
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.arith_code ||
      !withinBound(info.image_width, info.image_height)) {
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
  job->image = blankPicture(static_cast<int>(info.output_width), static_cast<int>(info.output_height), format);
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

// libpng reports a fault through its error function, which ends the decode
// here; its warnings (an ancillary chunk damaged and skipped) are not shown.
[[noreturn]] void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// What a PNG decode reads and fills; it lives in the caller, outside the
// frame that a fault jumps back to.
struct PngJob {
  const QByteArray* bytes = nullptr;
  qint64 at = 0;
  png_uint_32 height = 0;
  bool readingRows = false;
  bool rowsComplete = false;
  QImage image;
  std::vector<png_bytep> rows;
};

// The bytes of the file in turn; past its end the decode fails (libpng asks
// for a chunk's bytes as its header declares them). Once the picture's last
// row is complete nothing more is read: libpng would go on to inflate all
// compressed data left after it (to see where it ends), and a kilobyte of
// that is a megabyte of work.
void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->readingRows &&
      (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= job->height)) {
    job->rowsComplete = true;
    png_error(png, "rows complete");
  }
  if (static_cast<qint64>(length) > job->bytes->size() - job->at) png_error(png, "file cut short");
  std::memcpy(out, job->bytes->constData() + job->at, length);
  job->at += static_cast<qint64>(length);
}

// Reads the chunks up to the picture data, every ancillary one skipped
// unread, refuses a declared size over the bound, then decodes the picture
// as 8 bits a sample: grey, or 32-bit RGB with or without alpha. Nothing
// after the picture's last row is read: neither chunks after the data nor
// compressed data past what the rows need (a deflate stream can hold far
// more than the picture), so the work is bounded by the picture's size and
// the file's length. No object with a destructor lives in this frame.
bool readPng(PngJob* job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return job->rowsComplete;
  }
  png_set_read_fn(png, job, pngRead);
  png_set_user_limits(png, CoreTunables::kPictureMaxSide, CoreTunables::kPictureMaxSide);
  png_set_chunk_malloc_max(png, CoreTunables::kPngMaxChunkBytes);
  png_set_chunk_cache_max(png, CoreTunables::kPngMaxKeptChunks);
  // Every chunk but the header, palette, transparency, data and end.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  if (!withinBound(width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_16(png);
  png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  QImage::Format format = QImage::Format_RGB32;
  if (colour == PNG_COLOR_TYPE_GRAY && !transparency) {
    format = QImage::Format_Grayscale8;
  } else {
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || transparency;
    if (alpha) format = QImage::Format_ARGB32;
    // Into 0xAARRGGBB words, alpha 0xFF where the picture has none.
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      png_set_bgr(png);
      if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    } else {
      if (alpha) png_set_swap_alpha(png);
      else png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    }
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  job->image = blankPicture(static_cast<int>(width), static_cast<int>(height), format);
  if (job->image.isNull() || png_get_rowbytes(png, info) > static_cast<size_t>(job->image.bytesPerLine())) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  job->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->image.scanLine(static_cast<int>(y));
  job->height = height;
  job->readingRows = true;
  png_read_image(png, job->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A WebP's canvas, then its first frame decoded straight into it at the
// frame's place (an animation's first frame is drawn on a transparent
// canvas, so blending it changes nothing); no other frame is read. The
// canvas is the picture: held to the bound, it is the only picture-sized
// memory besides what a lossless frame's decoder holds (the frame, one word
// a pixel), however many frames follow and whatever the canvas's size.
QImage readWebp(const QByteArray& bytes) {
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return QImage();
  QImage canvas;
  const qint64 width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const qint64 height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame;
  if (withinBound(width, height) && WebPDemuxGetFrame(demux, 1, &frame)) {
    // The frame's chunks: a lossless one (or lossless alpha) naming more
    // prefix-code groups than an encoder writes is refused undecoded.
    int groups = 0;
    const bool fewGroups =
        picture::webp_prefix_groups(frame.fragment.bytes, frame.fragment.size, CoreTunables::kPictureMaxPixels,
                                    &groups) &&
        groups <= CoreTunables::kWebpMaxPrefixGroups;
    const bool alpha = frame.has_alpha || frame.num_frames > 1 ||
                       (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    const bool fits = frame.width > 0 && frame.height > 0 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
                      frame.x_offset + frame.width <= width && frame.y_offset + frame.height <= height;
    if (fits && fewGroups) {
      canvas = blankPicture(static_cast<int>(width), static_cast<int>(height),
                            alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    if (!canvas.isNull()) {
      if (frame.width != width || frame.height != height) canvas.fill(Qt::transparent);
      const int stride = canvas.bytesPerLine();
      uint8_t* at = canvas.scanLine(frame.y_offset) + frame.x_offset * 4;
      const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(frame.height - 1) +
                          static_cast<size_t>(frame.width) * 4;
      // Into 0xAARRGGBB words.
      const uint8_t* done =
          Q_BYTE_ORDER == Q_LITTLE_ENDIAN
              ? WebPDecodeBGRAInto(frame.fragment.bytes, frame.fragment.size, at, size, stride)
              : WebPDecodeARGBInto(frame.fragment.bytes, frame.fragment.size, at, size, stride);
      if (!done) canvas = QImage();
    }
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demux);
  return canvas;
}

// A GIF's first image on a canvas of its screen's size (of the image's
// extent where the screen declares no size), every pixel the image does not
// cover transparent; no other image read. The file must be whole (its blocks
// reach its trailer), its canvas and image within the bound, and its data
// must give the image's first row at least (one whose data gives no row is
// nothing to show, however large its screen); the canvas is made with that
// row, so such a file costs no canvas. The image's data is decoded up to its
// last row and no further, so the work is bounded by the image and the
// file's length however far the data runs on.
QImage readGif(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const auto size = static_cast<size_t>(bytes.size());
  picture::GifFile gif;
  if (!picture::gif_walk(data, size, &gif)) return QImage();
  const picture::GifImage& image = gif.first;
  const int width = gif.screen_width > 0 ? gif.screen_width : image.left + image.width;
  const int height = gif.screen_height > 0 ? gif.screen_height : image.top + image.height;
  if (!withinBound(width, height) || !withinBound(image.width, image.height)) return QImage();
  const bool covers = image.left == 0 && image.top == 0 && image.width >= width && image.height >= height;
  struct Drawing {
    int width;
    int height;
    bool alpha;
    QRgb none;
    bool failed;
    QImage canvas;
    QRgb colours[256];
    int left;
    int top;
  } drawing;
  drawing.width = width;
  drawing.height = height;
  drawing.alpha = image.transparent >= 0 || !covers;
  // What the image leaves out, an index past its colour table and the one
  // made transparent: transparent, or black on a canvas without alpha.
  drawing.none = drawing.alpha ? qRgba(0, 0, 0, 0) : qRgb(0, 0, 0);
  drawing.failed = false;
  for (int i = 0; i < 256; ++i) {
    drawing.colours[i] = drawing.none;
    if (i >= image.colour_count) continue;
    const uint8_t* rgb = image.colours + 3 * i;
    drawing.colours[i] = qRgb(rgb[0], rgb[1], rgb[2]);
  }
  if (image.transparent >= 0) drawing.colours[image.transparent] = drawing.none;
  drawing.left = image.left;
  drawing.top = image.top;
  const auto draw = [](void* context, int y, const uint8_t* indices, int count) {
    auto* d = static_cast<Drawing*>(context);
    if (d->failed) return;
    if (d->canvas.isNull()) {
      d->canvas = blankPicture(d->width, d->height, d->alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
      if (d->canvas.isNull()) {
        d->failed = true;
        return;
      }
      d->canvas.fill(d->none);
    }
    const int row = d->top + y;
    if (row >= d->canvas.height()) return;
    auto* line = reinterpret_cast<QRgb*>(d->canvas.scanLine(row));
    const int end = qMin(count, d->canvas.width() - d->left);
    for (int x = 0; x < end; ++x) line[d->left + x] = d->colours[indices[x]];
  };
  if (picture::gif_decode_first(data, size, gif, draw, &drawing) <= 0 || drawing.failed) return QImage();
  return drawing.canvas;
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
  if (std::strcmp(kind, "webp") == 0) return readWebp(bytes);
  if (std::strcmp(kind, "gif") == 0) return readGif(bytes);
  if (std::strcmp(kind, "png") == 0) {
    // Its chunks must reach its end: the decode stops at the last row.
    if (!picture::png_reaches_its_end(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<size_t>(bytes.size()))) {
      return QImage();
    }
    PngJob job;
    job.bytes = &bytes;
    return readPng(&job) ? job.image : QImage();
  }
  // A bitmap cut short: its decoder would show what it read, the rest made up.
  if (!picture::bmp_is_whole(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()))) {
    return QImage();
  }
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  QImageReader reader(&buffer, kind);
  reader.setDecideFormatFromContent(false);
  // The size the header declares, read without decoding: the decoder
  // allocates that much before it reads any pixel.
  const QSize declared = reader.size();
  if (!declared.isValid()) return QImage();
  if (!withinBound(declared.width(), declared.height())) return QImage();
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

}  // namespace PictureReader
