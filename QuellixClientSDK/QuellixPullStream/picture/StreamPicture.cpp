#include "QuellixPullStream/picture/StreamPicture.h"

#include <curl/curl.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "QuellixPullStream/hls/HlsPlaylist.h"
#include "QuellixPullStream/picture/JpegPicture.h"
#include "QuellixPullStream/picture/PictureShape.h"
#include "QuellixPullStream/picture/PictureTunables.h"
#include "common/ZanLog.h"

namespace {

constexpr int kMaxBatchPictures = 100;  // the size of the batch record's array

struct JpegJob {
  AVFormatContext* ctx = nullptr;
  AVCodecContext* enc = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  ~JpegJob() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (ctx) {
      if (ctx->pb) avio_closep(&ctx->pb);
      avformat_free_context(ctx);
    }
  }
};

int fail(const char* what) {
  ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "%s", what);
  return -1;
}

// The decoder of a picture file by its first bytes: JPEG, PNG, BMP, GIF or
// WebP; AV_CODEC_ID_NONE for anything else.
AVCodecID picture_codec(const std::vector<uint8_t>& d) {
  auto starts = [&d](const char* magic, size_t n, size_t at = 0) {
    return d.size() >= at + n && memcmp(d.data() + at, magic, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return AV_CODEC_ID_MJPEG;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return AV_CODEC_ID_PNG;
  if (starts("BM", 2)) return AV_CODEC_ID_BMP;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return AV_CODEC_ID_GIF;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return AV_CODEC_ID_WEBP;
  return AV_CODEC_ID_NONE;
}

bool within_bound(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= picture::kMaxDeclaredSide && height <= picture::kMaxDeclaredSide &&
         width * height <= picture::kMaxDeclaredPixels;
}

uint32_t le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | (uint32_t(d[at + 1]) << 8); }
uint32_t le24(const std::vector<uint8_t>& d, size_t at) { return le16(d, at) | (uint32_t(d[at + 2]) << 16); }
uint32_t le32(const std::vector<uint8_t>& d, size_t at) { return le16(d, at) | (le16(d, at + 2) << 16); }
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3];
}

// The picture size a PNG, BMP or WebP header declares (the canvas a decoder
// allocates before it reads any pixel): PNG's IHDR, BMP's info header (core
// or later; a negative height is a top-down picture), WebP's first chunk
// (VP8, VP8L or the VP8X canvas). False when the header is not there whole.
// (A GIF's sizes come from the walk of its blocks.)
bool declared_size(const std::vector<uint8_t>& d, AVCodecID id, int64_t* width, int64_t* height) {
  const size_t n = d.size();
  switch (id) {
    case AV_CODEC_ID_PNG:
      if (n < 24 || memcmp(d.data() + 12, "IHDR", 4) != 0) return false;
      *width = be32(d, 16);
      *height = be32(d, 20);
      return true;
    case AV_CODEC_ID_BMP: {
      if (n < 18) return false;
      const uint32_t header = le32(d, 14);
      if (header == 12) {
        if (n < 22) return false;
        *width = le16(d, 18);
        *height = le16(d, 20);
        return true;
      }
      if (header < 16 || n < 26) return false;
      *width = static_cast<int32_t>(le32(d, 18));
      const int64_t h = static_cast<int32_t>(le32(d, 22));
      *height = h < 0 ? -h : h;
      return true;
    }
    case AV_CODEC_ID_WEBP:
      if (n >= 30 && memcmp(d.data() + 12, "VP8 ", 4) == 0) {
        if (d[23] != 0x9D || d[24] != 0x01 || d[25] != 0x2A) return false;
        *width = le16(d, 26) & 0x3FFF;
        *height = le16(d, 28) & 0x3FFF;
        return true;
      }
      if (n >= 25 && memcmp(d.data() + 12, "VP8L", 4) == 0) {
        if (d[20] != 0x2F) return false;
        const uint32_t bits = le32(d, 21);
        *width = (bits & 0x3FFF) + 1;
        *height = ((bits >> 14) & 0x3FFF) + 1;
        return true;
      }
      if (n >= 30 && memcmp(d.data() + 12, "VP8X", 4) == 0) {
        *width = int64_t(le24(d, 24)) + 1;
        *height = int64_t(le24(d, 27)) + 1;
        return true;
      }
      return false;
    default:
      return false;
  }
}

struct DecodeJob {
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  ~DecodeJob() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
  }
};

// libpng reports a fault through its error function, which ends the check;
// its warnings (an ancillary chunk damaged and skipped) are not shown.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

// What a PNG check reads; it lives in the caller, outside the frame that a
// fault jumps back to.
struct PngCheck {
  const std::vector<uint8_t>* data = nullptr;
  size_t at = 0;
  png_uint_32 height = 0;
  bool reading_rows = false;
  bool rows_complete = false;
  std::vector<uint8_t> row;
};

// The bytes of the file in turn; past its end the check fails (libpng asks
// for a chunk's bytes as its header declares them). Once the picture's last
// row is complete nothing more is read: libpng would go on to inflate all
// compressed data left after it (to see where it ends), and a kilobyte of
// that is a megabyte of work.
void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* check = static_cast<PngCheck*>(png_get_io_ptr(png));
  if (check->reading_rows &&
      (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= check->height)) {
    check->rows_complete = true;
    png_error(png, "rows complete");
  }
  if (length > check->data->size() - check->at) png_error(png, "file cut short");
  memcpy(out, check->data->data() + check->at, length);
  check->at += length;
}

// A PNG is a picture when its header declares a size within the bound and
// every row of every pass decodes (into one row, nothing kept). Ancillary
// chunks are skipped unread and nothing after the last row is read, so the
// work is bounded by the picture's size and the file's length. No object
// with a destructor lives in this frame.
bool png_decodes(PngCheck* check) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return check->rows_complete;
  }
  png_set_read_fn(png, check, png_read_bytes);
  png_set_user_limits(png, picture::kMaxDeclaredSide, picture::kMaxDeclaredSide);
  png_set_chunk_malloc_max(png, picture::kMaxPngChunkBytes);
  png_set_chunk_cache_max(png, picture::kMaxPngKeptChunks);
  // Every chunk but the header, palette, transparency, data and end.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  const int64_t width = png_get_image_width(png, info);
  const int64_t height = png_get_image_height(png, info);
  if (width <= 0 || height <= 0 || width > picture::kMaxDeclaredSide || height > picture::kMaxDeclaredSide ||
      width * height > picture::kMaxDeclaredPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  check->row.resize(png_get_rowbytes(png, info));
  check->height = static_cast<png_uint_32>(height);
  check->reading_rows = true;
  for (int pass = 0; pass < passes; ++pass) {
    for (int64_t y = 0; y < height; ++y) png_read_row(png, check->row.data(), nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// A WebP is decoded as the program's picture reader decodes it, with
// libwebp, which finds a frame whose data ends early (FFmpeg's decoder makes
// the rest up and says nothing): its canvas within the bound, its first
// frame (an animation's too) inside the canvas and naming no more
// prefix-code groups than an encoder writes (the decoder builds them all
// before the first pixel), decoded whole into planes of the check's own,
// which are not kept.
bool webp_decodes(const std::vector<uint8_t>& d) {
  WebPData data{d.data(), d.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return false;
  bool whole = false;
  const int64_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const int64_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPIterator frame;
  if (within_bound(width, height) && WebPDemuxGetFrame(demux, 1, &frame)) {
    const bool fits = frame.width > 0 && frame.height > 0 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
                      frame.x_offset + frame.width <= width && frame.y_offset + frame.height <= height;
    int groups = 0;
    WebPDecoderConfig config;
    if (fits &&
        picture::webp_prefix_groups(frame.fragment.bytes, frame.fragment.size, picture::kMaxDeclaredPixels,
                                    &groups) &&
        groups <= picture::kMaxWebpPrefixGroups && WebPInitDecoderConfig(&config)) {
      config.output.colorspace = MODE_YUVA;
      whole = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
      WebPFreeDecBuffer(&config.output);
    }
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demux);
  return whole;
}

}  // namespace

bool PicDownload::DecodesAsPicture(const std::vector<uint8_t>& data) {
  const AVCodecID id = picture_codec(data);
  if (id == AV_CODEC_ID_NONE || data.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return false;
  }
  // A JPEG is decoded as the program's picture reader decodes it, by the
  // same code (picture::jpeg_decode), so that an event picture is saved
  // exactly when the program would show it: its markers walked to its end
  // marker, held to the bound and the scan count, every row decoded with
  // libjpeg, any damage the decoder sees refusing it.
  if (id == AV_CODEC_ID_MJPEG) {
    picture::JpegLimits limits;
    limits.max_side = picture::kMaxDeclaredSide;
    limits.max_pixels = picture::kMaxDeclaredPixels;
    limits.max_scans = picture::kMaxJpegScans;
    return picture::jpeg_decode(data.data(), data.size(), limits, nullptr);
  }
  // A GIF is read by the walk of its blocks, which a GIF cut short does not
  // complete, and its first image's data decoded by our own decoder up to
  // its last row, never past it; nothing is kept. Data that gives not even
  // the image's first row is no picture (it would show as an empty screen),
  // as for the program's reader.
  if (id == AV_CODEC_ID_GIF) {
    picture::GifFile gif;
    if (!picture::gif_walk(data.data(), data.size(), &gif) || !within_bound(gif.screen_width, gif.screen_height) ||
        !within_bound(gif.first.width, gif.first.height)) {
      return false;
    }
    const picture::GifRow ignore = [](void*, int, const uint8_t*, int) {};
    return picture::gif_decode_first(data.data(), data.size(), gif, ignore, nullptr) > 0;
  }
  // A bitmap cut short still decodes (run-length pixels up to where they
  // end): a whole one holds all its rows, or runs to its end.
  if (id == AV_CODEC_ID_BMP && !picture::bmp_is_whole(data.data(), data.size())) return false;
  // A PNG is read with libpng, which can be told to skip what the picture
  // does not need and to stop at its last row.
  if (id == AV_CODEC_ID_PNG) {
    // Its chunks must reach its end: the check stops at the last row.
    if (!picture::png_reaches_its_end(data.data(), data.size())) return false;
    PngCheck check;
    check.data = &data;
    return png_decodes(&check);
  }
  // Any other kind declares its size up front: one larger than a camera's
  // picture is refused before the decoder allocates and fills it.
  int64_t width = 0;
  int64_t height = 0;
  if (!declared_size(data, id, &width, &height) || !within_bound(width, height)) return false;
  if (id == AV_CODEC_ID_WEBP) return webp_decodes(data);
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return false;
  DecodeJob job;
  job.dec = avcodec_alloc_context3(codec);
  job.pkt = av_packet_alloc();
  job.frame = av_frame_alloc();
  if (!job.dec || !job.pkt || !job.frame) return false;
  // The decoder holds the picture to the same bound (a WebP canvas may hold
  // a picture of another size).
  job.dec->max_pixels = picture::kMaxDeclaredPixels;
  job.dec->thread_count = 1;
  if (avcodec_open2(job.dec, codec, nullptr) < 0) return false;
  if (av_new_packet(job.pkt, static_cast<int>(data.size())) < 0) return false;
  memcpy(job.pkt->data, data.data(), data.size());
  if (avcodec_send_packet(job.dec, job.pkt) < 0) return false;
  avcodec_send_packet(job.dec, nullptr);
  if (avcodec_receive_frame(job.dec, job.frame) != 0 || job.frame->width <= 0 || job.frame->height <= 0) return false;
  // The decoder fills in what a damaged picture lacks; one that says so is
  // not whole.
  return job.frame->decode_error_flags == 0 && !(job.frame->flags & AV_FRAME_FLAG_CORRUPT);
}

int YuvToJpg::ToJgp(const unsigned char* i420, int width, int height, const char* file_name) {
  // The chroma planes are width / 2 by height / 2: odd or empty sizes would
  // read outside the caller's buffer.
  if (!i420 || !file_name || width <= 0 || height <= 0 || width % 2 || height % 2 || width > 16384 ||
      height > 16384) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "ToJgp: unusable picture, width=%d, height=%d", width, height);
    return -1;
  }
  JpegJob job;
  const AVOutputFormat* fmt = av_guess_format("mjpeg", nullptr, nullptr);
  if (!fmt) return fail("support mjpeg error.");
  if (avformat_alloc_output_context2(&job.ctx, fmt, nullptr, nullptr) < 0 || !job.ctx) {
    return fail("support mjpeg error.");
  }
  // Through the file protocol only, so a name is never taken for another protocol.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const std::string name = std::string("file:") + file_name;
  int r = avio_open2(&job.ctx->pb, name.c_str(), AVIO_FLAG_READ_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  if (r < 0) return fail("Couldn't open output file");
  AVStream* st = avformat_new_stream(job.ctx, nullptr);
  if (!st) return fail("Frame2JPG::avformat_new_stream error.");
  const AVCodec* codec = avcodec_find_encoder(fmt->video_codec);
  if (!codec) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "avcodec_find_encoder id=[%d], error.", static_cast<int>(fmt->video_codec));
    return -1;
  }
  job.enc = avcodec_alloc_context3(codec);
  if (!job.enc) return fail("Could not open codec.");
  job.enc->codec_type = AVMEDIA_TYPE_VIDEO;
  job.enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  job.enc->width = width;
  job.enc->height = height;
  job.enc->time_base = AVRational{1, 25};
  if (avcodec_open2(job.enc, codec, nullptr) < 0) return fail("Could not open codec.");
  avcodec_parameters_from_context(st->codecpar, job.enc);
  st->time_base = job.enc->time_base;
  if (avformat_write_header(job.ctx, nullptr) < 0) return fail("avformat_write_header() error.\n");
  job.pkt = av_packet_alloc();
  job.frame = av_frame_alloc();
  if (!job.pkt || !job.frame) return fail("avcodec_encode_video2() error.\n");
  job.frame->format = AV_PIX_FMT_YUVJ420P;
  job.frame->width = width;
  job.frame->height = height;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  job.frame->data[0] = const_cast<unsigned char*>(i420);
  job.frame->data[1] = const_cast<unsigned char*>(i420 + luma);
  job.frame->data[2] = const_cast<unsigned char*>(i420 + luma + luma / 4);
  job.frame->linesize[0] = width;
  job.frame->linesize[1] = width / 2;
  job.frame->linesize[2] = width / 2;
  job.frame->pts = 0;
  if (avcodec_send_frame(job.enc, job.frame) < 0 || avcodec_send_frame(job.enc, nullptr) < 0) {
    return fail("avcodec_encode_video2() error.\n");
  }
  bool wrote = false;
  while (avcodec_receive_packet(job.enc, job.pkt) == 0) {
    job.pkt->stream_index = st->index;
    if (av_write_frame(job.ctx, job.pkt) < 0) {
      av_packet_unref(job.pkt);
      return fail("avcodec_encode_video2() error.\n");
    }
    wrote = true;
    av_packet_unref(job.pkt);
  }
  if (!wrote) return fail("avcodec_encode_video2() error.\n");
  if (av_write_trailer(job.ctx) < 0) return fail("av_write_trailer() error.\n");
  if (avio_closep(&job.ctx->pb) < 0) return fail("Couldn't open output file");
  return 0;
}

PicDownload::PicDownload() : curl_handle_(curl_easy_init()) {}

PicDownload::~PicDownload() {
  if (curl_handle_) curl_easy_cleanup(curl_handle_);
}

int PicDownload::DownloadPicture(const std::string& url, const std::string& path) {
  std::vector<uint8_t> data;
  const int size = get_data_from_url(curl_handle_, url, &data, HLS_KIND_BINARY);
  if (size <= 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "DownloadPicture error, url=%s", hls_log_url(url).c_str());
    return -1;
  }
  // Only a picture is written: an answer that does not decode as one (an
  // error page, a cut-off file) leaves no file behind.
  if (!DecodesAsPicture(data)) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "DownloadPicture error, not a picture (%d bytes), url=%s", size,
           hls_log_url(url).c_str());
    return -1;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "DownloadPicture error, can't open file, name=%s", path.c_str());
    return -2;
  }
  const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
  if (fclose(f) != 0 || !written) {
    // A picture cut short by a full disk is not left behind as if it were whole.
    remove(path.c_str());
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "DownloadPicture error, can't write file, name=%s", path.c_str());
    return -2;
  }
  return 0;
}

bool StreamPicture_ConvertToJPG(unsigned char* i420, int width, int height, const char* file_name) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_ConvertToJPG, width=%d, height=%d, out_jpg_name=%s", width, height,
         file_name ? file_name : "");
  return YuvToJpg::ToJgp(i420, width, height, file_name) == 0;
}

bool StreamPicture_BatchDownloadPicByUrl(_Stream_BatchDownloadPicByUrlInfo* info) {
  if (!info) return true;
  PicDownload downloader;
  const int n = info->pic_num < kMaxBatchPictures ? info->pic_num : kMaxBatchPictures;
  for (int i = 0; i < n; ++i) {
    const _Stream_PicByUrlInfo& pic = info->pics[i];
    downloader.DownloadPicture(std::string(pic.pic_url, strnlen(pic.pic_url, sizeof(pic.pic_url))),
                               std::string(pic.pic_name, strnlen(pic.pic_name, sizeof(pic.pic_name))));
  }
  return true;
}
