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

#include "QuellixPullStream/picture/JpegPicture.h"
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

// A JPEG's rows straight into the picture: grey, 0xAARRGGBB words, or
// CMYK through a row of its own, made RGB row by row. The decode and its
// rule (what damage refuses a file) are the SDK's check's own
// (picture::jpeg_decode).
class JpegIntoPicture : public picture::JpegRows {
 public:
  bool begin(const picture::JpegLayout& layout) override {
    layout_ = layout;
    image = blankPicture(layout.width, layout.height,
                         layout.pixels == picture::JpegPixels::kGrey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (layout.pixels == picture::JpegPixels::kCmyk) cmykRow_.resize(static_cast<size_t>(layout.width) * 4);
    return !image.isNull();
  }
  uint8_t* row(int y) override {
    return layout_.pixels == picture::JpegPixels::kCmyk ? cmykRow_.data() : image.scanLine(y);
  }
  void row_done(int y) override {
    if (layout_.pixels != picture::JpegPixels::kCmyk) return;
    // Adobe's files hold CMYK inverted.
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uint8_t* in = cmykRow_.data();
    for (int x = 0; x < layout_.width; ++x, in += 4) {
      if (layout_.adobe_cmyk) {
        const int k = in[3];
        out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
      } else {
        const int k = 255 - in[3];
        out[x] = qRgb(k - k * in[0] / 255, k - k * in[1] / 255, k - k * in[2] / 255);
      }
    }
  }
  QImage image;

 private:
  picture::JpegLayout layout_;
  std::vector<uint8_t> cmykRow_;
};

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
    picture::JpegLimits limits;
    limits.max_side = CoreTunables::kPictureMaxSide;
    limits.max_pixels = CoreTunables::kPictureMaxPixels;
    limits.max_scans = CoreTunables::kJpegMaxScans;
    JpegIntoPicture rows;
    return picture::jpeg_decode(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
                                limits, &rows)
               ? rows.image
               : QImage();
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
