#include "QuellixPlaysdk/decode/ffmpegH264VideoDecoder.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/decode/NalUtil.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

#define PLOG(level, ...) ZanLog(level, ZAN_TAG_PLAYSDK, __VA_ARGS__)

AVBufferRef* ffmpegH264VideoDecoder::hw_device_ctx_ = nullptr;
qx::CheckedMutex ffmpegH264VideoDecoder::mutex_ffmpeg_;
std::atomic<int> ffmpegH264VideoDecoder::sw_threads_{2};
std::atomic<int> ffmpegH264VideoDecoder::open_count_{0};

namespace {
const char* kHwDeviceName = "vaapi";  // the hardware decoder of Linux desktops

// Picture slices in a packet of length-prefixed NAL units.
int countSlices(const unsigned char* p, int len, bool h265) {
  int slices = 0;
  while (len >= 5) {
    const uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (n < 1 || n > uint32_t(len - 4)) break;
    const int type = h265 ? (p[4] >> 1) & 0x3F : p[4] & 0x1F;
    if (h265 ? type < 32 : (type >= 1 && type <= 5)) ++slices;
    p += 4 + n;
    len -= 4 + static_cast<int>(n);
  }
  return slices;
}

std::string errText(int err) {
  char buf[64];
  av_strerror(err, buf, sizeof(buf));
  return buf;
}
}  // namespace

namespace {
// Decoders of closed handles, open and flushed, oldest first, with the time
// each was kept; never destroyed, so that no exit-time order matters.
struct IdleDecoders {
  qx::CheckedMutex m;
  std::vector<std::pair<ffmpegH264VideoDecoder*, int64_t>> list;
};
IdleDecoders& idle() {
  static IdleDecoders* d = new IdleDecoders();
  return *d;
}
// Takes out the decoders kept too long (under idle().m); the caller deletes them.
void takeStale(std::vector<ffmpegH264VideoDecoder*>* out, int64_t now) {
  auto& l = idle().list;
  while (!l.empty() && (now - l.front().second > qxplay::kIdleDecoderMs || l.size() > size_t(qxplay::kIdleDecoders))) {
    out->push_back(l.front().first);
    l.erase(l.begin());
  }
}
}  // namespace

IVideoDecode* CreateFfmpegVideoDecoder(int dec_strategy) {
  if (ffmpegH264VideoDecoder* d = ffmpegH264VideoDecoder::TakeIdle(dec_strategy == 0)) return d;
  return new ffmpegH264VideoDecoder(dec_strategy == 0);
}

ffmpegH264VideoDecoder* ffmpegH264VideoDecoder::TakeIdle(bool try_hardware) {
  if (try_hardware) return nullptr;  // only software decoders are kept
  std::vector<ffmpegH264VideoDecoder*> stale;
  ffmpegH264VideoDecoder* d = nullptr;
  {
    std::lock_guard<qx::CheckedMutex> lk(idle().m);
    takeStale(&stale, get_mono_time());
    auto& l = idle().list;
    // The newest (most likely the same stream) of those opened with the
    // thread setting in force now.
    for (auto it = l.rbegin(); it != l.rend(); ++it) {
      if (it->first->open_sw_threads_ != sw_threads_.load()) continue;
      d = it->first;
      l.erase(std::next(it).base());
      break;
    }
  }
  for (auto* s : stale) delete s;
  return d;
}

void ffmpegH264VideoDecoder::release() {
  bool keep;
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
    keep = codec_context_ && !created_hw_ && !try_hw_accelerate_.load();
    if (keep) avcodec_flush_buffers(codec_context_);
  }
  if (!keep) {
    delete this;
    return;
  }
  yuv_data_list_.reset();
  std::vector<ffmpegH264VideoDecoder*> stale;
  {
    std::lock_guard<qx::CheckedMutex> lk(idle().m);
    const int64_t now = get_mono_time();
    idle().list.emplace_back(this, now);
    takeStale(&stale, now);
  }
  for (auto* s : stale) delete s;
}

int ffmpegH264VideoDecoder::OpenCount() { return open_count_.load(); }

void ffmpegH264VideoDecoder::SetSoftwareThreads(int n) { sw_threads_ = n < 1 ? 1 : n; }

ffmpegH264VideoDecoder::ffmpegH264VideoDecoder(bool try_hardware) {
  try_hw_accelerate_ = try_hardware;
  created_hw_ = try_hardware;
  packet_ = av_packet_alloc();
}

ffmpegH264VideoDecoder::~ffmpegH264VideoDecoder() {
  clean();
  av_packet_free(&packet_);
  yuv_data_list_.clear();
}

namespace {
// The hardware pixel format chosen at the last hardware initialisation.
std::atomic<int> g_hw_pix_fmt{AV_PIX_FMT_NONE};

AVPixelFormat get_hw_format(AVCodecContext*, const AVPixelFormat* fmts) {
  for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == g_hw_pix_fmt.load()) return *p;
  PLOG(LS_ERROR, "Failed to get HW surface format.");
  return AV_PIX_FMT_NONE;
}
}  // namespace

int ffmpegH264VideoDecoder::init(int codec_id) {
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  if (codec_context_) {
    // Kept from a closed handle and still open for its stream: the same
    // codec goes on with it (equal parameter sets keep it open); another
    // codec starts afresh.
    if (codec_id == codec_id_) return 0;
    cleanLocked();
    extra_data_.clear();
    fragment_header_ = FragmentationHeader();
  }
  return initLocked(codec_id);
}

int ffmpegH264VideoDecoder::initLocked(int codec_id) {
  codec_id_ = codec_id;
  if (extra_data_.empty()) return 0;
  const bool hw = try_hw_accelerate_.load();
  AVHWDeviceType type = av_hwdevice_find_type_by_name(kHwDeviceName);
  if (type == AV_HWDEVICE_TYPE_NONE && hw) {
    PLOG(LS_ERROR, "av_hwdevice_find_type_by_name error!!!");
    return -10;
  }
  codec_ = avcodec_find_decoder(codec_id == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!codec_) {
    PLOG(LS_ERROR, "avcodec_find_decoder_by_name error");
    cleanLocked();
    return -10;
  }
  if (hw) {
    bool found = false;
    for (int i = 0;; ++i) {
      const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec_, i);
      if (!cfg) break;
      if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && cfg->device_type == type) {
        g_hw_pix_fmt = cfg->pix_fmt;
        found = true;
        break;
      }
    }
    if (!found) {
      PLOG(LS_ERROR, "avcodec_get_hw_config error");
      cleanLocked();
      return -10;
    }
  }
  codec_context_ = avcodec_alloc_context3(codec_);
  if (!codec_context_) {
    cleanLocked();
    return -10;
  }
  std::vector<unsigned char> rec;
  const int rr = codec_id == 1
                     ? qxnal::BuildHvcC(extra_data_.data(), (int)extra_data_.size(), fragment_header_, rec)
                     : qxnal::BuildAvcC(extra_data_.data(), (int)extra_data_.size(), fragment_header_, rec);
  if (rr < 0 || rec.empty()) {
    PLOG(LS_ERROR, "decoder configuration record error, codec=%d", codec_id);
    cleanLocked();
    return -10;
  }
  codec_context_->extradata = static_cast<uint8_t*>(av_mallocz(rec.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!codec_context_->extradata) {
    cleanLocked();
    return -10;
  }
  memcpy(codec_context_->extradata, rec.data(), rec.size());
  codec_context_->extradata_size = static_cast<int>(rec.size());
  frame_dec_ = av_frame_alloc();
  sw_frame_ = av_frame_alloc();
  if (hw) {
    if (!hw_device_ctx_) {
      int err = av_hwdevice_ctx_create(&hw_device_ctx_, type, nullptr, nullptr, 0);
      if (err < 0) PLOG(LS_ERROR, "Failed to create specified HW device, type=%d", (int)type);
    }
    if (!hw_device_ctx_) {
      PLOG(LS_ERROR, "hw_decoder_init error");
      cleanLocked();
      return -10;
    }
    codec_context_->hw_device_ctx = av_buffer_ref(hw_device_ctx_);
    codec_context_->get_format = &get_hw_format;
    codec_context_->width = width_;
    codec_context_->height = height_;
  } else {
    // Slice threads: each picture comes out of the call that decodes its
    // packet, so a step, a pause, fast play and the last frame of a stream
    // show the frame just handed in (frame threads hold one back per thread).
    // H.264 pictures of one slice give a second thread nothing to do, so
    // they get one; H.265 threads also share the rows of one slice.
    open_sw_threads_ = sw_threads_.load();
    codec_context_->thread_count = codec_id == 0 && key_slices_ == 1 ? 1 : open_sw_threads_;
    codec_context_->thread_type = FF_THREAD_SLICE;
  }
  int ret = avcodec_open2(codec_context_, codec_, nullptr);
  if (ret < 0) {
    PLOG(LS_ERROR, "avcodec_open2 error, ret=%x, errMsg=%s!!!", ret, errText(ret).c_str());
    cleanLocked();
    return -10;
  }
  open_count_++;
  PLOG(LS_WARNING, hw ? "avcodec_open2 by hardware ok" : "avcodec_open2 by software ok");
  return 0;
}

void ffmpegH264VideoDecoder::clean() {
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  cleanLocked();
}

void ffmpegH264VideoDecoder::cleanLocked() {
  PLOG(LS_VERBOSE, "ffclean");
  if (codec_context_) {
    PLOG(LS_INFO, "before avcodec_close, time=%lld", (long long)get_time());
    avcodec_free_context(&codec_context_);  // frees the extradata too
    PLOG(LS_INFO, "after avcodec_close, time=%lld", (long long)get_time());
  }
  av_frame_free(&frame_dec_);
  av_frame_free(&sw_frame_);
  av_buffer_unref(&hw_device_ctx_);
  sws_freeContext(sws_ctx_);
  sws_ctx_ = nullptr;
  codec_ = nullptr;
  PLOG(LS_WARNING, "avcodec_close ok");
}

int ffmpegH264VideoDecoder::reset(int codec_id) {
  drain();  // pictures still inside the old context wait in the list
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  cleanLocked();
  return initLocked(codec_id);
}

int ffmpegH264VideoDecoder::SetExtraData(const unsigned char* prefix, int size, int width, int height,
                                         const FragmentationHeader& header) {
  if (!prefix || size < 1) return 0;
  bool need_reset = false;
  if (!extra_data_.empty()) {
    if (header.nal_count >= 1) {
      bool same = header.nal_count == fragment_header_.nal_count;
      for (int i = 0; same && i < header.nal_count; ++i) {
        const int l = header.nal_len[i];
        same = l == fragment_header_.nal_len[i] &&
               fragment_header_.nal_begin_pos[i] + l <= (int)extra_data_.size() &&
               header.nal_begin_pos[i] + l <= size &&
               memcmp(prefix + header.nal_begin_pos[i], extra_data_.data() + fragment_header_.nal_begin_pos[i], l) ==
                   0;
      }
      if (same && size == (int)extra_data_.size()) return 0;
      if (!same) {
        PLOG(LS_WARNING, "!!!!sps changed, need reset codec, extra_size=%d\n", size);
        need_reset = true;
      }
    } else if (size == (int)extra_data_.size()) {
      return 0;
    }
  }
  extra_data_.assign(prefix, prefix + size);
  fragment_header_ = header;
  width_ = width;
  height_ = height;
  if (need_reset) reset(codec_id_);
  return 0;
}

namespace {
// Copies one plane of `rows` rows of `width` bytes into a packed plane: in one
// piece when the decoder's rows lie back to back, row by row otherwise.
void copyPlane(unsigned char* dst, const uint8_t* src, int linesize, int width, int rows) {
  if (linesize == width) {
    memcpy(dst, src, static_cast<size_t>(width) * rows);
    return;
  }
  for (int y = 0; y < rows; ++y, dst += width, src += linesize) memcpy(dst, src, width);
}
}  // namespace

bool ffmpegH264VideoDecoder::convertTo(AVFrame* frame, unsigned char* dst, int w, int h) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  if ((fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) && w == frame->width && h == frame->height) {
    // Packed I420 (w and h are even): Y, then U and V at half size.
    if (!frame->data[0] || !frame->data[1] || !frame->data[2]) return false;
    copyPlane(dst, frame->data[0], frame->linesize[0], w, h);
    copyPlane(dst + w * h, frame->data[1], frame->linesize[1], w / 2, h / 2);
    copyPlane(dst + w * h * 5 / 4, frame->data[2], frame->linesize[2], w / 2, h / 2);
    return true;
  }
  if (!sws_ctx_)
    PLOG(LS_INFO, "sws_getContext, dec frame format=%d, hw pix fmt=%d", frame->format, g_hw_pix_fmt.load());
  sws_ctx_ = sws_getCachedContext(sws_ctx_, frame->width, frame->height, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
  if (!sws_ctx_) return false;
  uint8_t* planes[4] = {dst, dst + w * h, dst + w * h * 5 / 4, nullptr};
  int strides[4] = {w, w / 2, w / 2, 0};
  return sws_scale(sws_ctx_, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
}

int ffmpegH264VideoDecoder::GetPicture(AVFrame* frame, DecInfo& info) {
  AVFrame* src = frame;
  const int hw_fmt = g_hw_pix_fmt.load();
  if (hw_fmt != AV_PIX_FMT_NONE && frame->format == hw_fmt && frame->hw_frames_ctx) {
    av_frame_unref(sw_frame_);
    if (av_hwframe_transfer_data(sw_frame_, frame, 0) < 0) {
      PLOG(LS_WARNING, "Error transferring the data to system memory");
      return -1;
    }
    src = sw_frame_;
  }
  // Pictures go out as I420 of even size.
  const int w = src->width & ~1;
  const int h = src->height & ~1;
  if (w < 2 || h < 2) return -1;
  width_ = w;
  height_ = h;
  const int need = w * h * 3 / 2;
  unsigned char* dst = info.destBuf;
  if (need != info.size || !dst) {
    if (info.tmpBuf) {
      PLOG(LS_ERROR, "ffmpegH264VideoDecoder::GetPicture, width=[%d] height=[%d], dec width=[%d] height=[%d]",
           info.width, info.height, w, h);
      free(info.tmpBuf);
    }
    info.tmpBuf = static_cast<unsigned char*>(malloc(need));
    if (!info.tmpBuf) return -1;
    dst = info.tmpBuf;
  }
  if (!convertTo(src, dst, w, h)) return -1;
  info.width = w;
  info.height = h;
  info.time_stamp = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  return 1;
}

void ffmpegH264VideoDecoder::savePicture(const unsigned char* pic, int w, int h, int64_t time_stamp) {
  const int need = w * h * 3 / 2;
  if (!yuv_data_list_.inited() || yuv_data_list_.chunkSize() != need) {
    // The waiting list follows the picture size.
    yuv_data_list_.init(qxplay::kMaxSavedPictures, need);
  }
  QX_AVFrame f;
  f.context = const_cast<unsigned char*>(pic);
  f.size = need;
  f.param1 = w;
  f.param2 = h;
  f.time_stamp = time_stamp;
  if (!yuv_data_list_.write(f)) {
    // Full: the oldest waiting picture makes room.
    scratch_.resize(need);
    QX_AVFrame drop;
    drop.context = scratch_.data();
    yuv_data_list_.read(drop, 0);
    yuv_data_list_.write(f);
  }
}

int ffmpegH264VideoDecoder::receiveAll(DecInfo& info, bool* converted, bool* failed) {
  int count = 0;
  for (;;) {
    int ret = avcodec_receive_frame(codec_context_, frame_dec_);
    if (ret < 0) {
      if (ret != AVERROR(EAGAIN)) {
        PLOG(LS_WARNING, "frame_Yuv420P, avcodec_receive_frame, error=%d, errorMsg=%s", ret, errText(ret).c_str());
        *failed = true;
      }
      break;
    }
    ++count;
    const bool queue_mode = yuv_data_list_.inited() && yuv_data_list_.chunkCount() > 0;
    if (!*converted && !queue_mode) {
      if (GetPicture(frame_dec_, info) > 0) *converted = true;
    } else {
      if (*converted) {
        // A second picture in this call: the first one waits in the list too.
        unsigned char* first = info.tmpBuf ? info.tmpBuf : info.destBuf;
        savePicture(first, info.width, info.height, info.time_stamp);
        *converted = false;
      }
      DecInfo tmp;
      if (GetPicture(frame_dec_, tmp) > 0 && tmp.tmpBuf) {
        savePicture(tmp.tmpBuf, tmp.width, tmp.height, tmp.time_stamp);
      }
      free(tmp.tmpBuf);
    }
    av_frame_unref(frame_dec_);
  }
  return count;
}

int ffmpegH264VideoDecoder::decode(DecInfo& info) {
  if (info.key_frame && info.rawBuf) key_slices_ = countSlices(info.rawBuf, info.len, codec_id_ == 1);
  if (!codec_context_) {
    int r = init(codec_id_);
    if (r == -10 && try_hw_accelerate_.load()) {
      try_hw_accelerate_ = false;
      init(codec_id_);
    }
    if (!codec_context_) return 0;
  }
  if (!info.rawBuf || info.len < 5 || !packet_) return -1;
  info.start_code_offset = 0;
  info.pending = false;
  const int64_t packet_time = info.time_stamp;
  bool converted = false, failed = false;
  int send_count = 0, got = 0;
  for (;;) {
    if (!codec_context_) return -1;
    packet_->data = info.rawBuf;
    packet_->size = info.len;
    // The frame's time stamp travels with its packet to its picture.
    packet_->pts = packet_time;
    packet_->dts = AV_NOPTS_VALUE;
    int ret = avcodec_send_packet(codec_context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (ret == 0) {
      got += receiveAll(info, &converted, &failed);
      break;
    }
    if (ret == AVERROR_UNKNOWN || ret == AVERROR_INVALIDDATA || ret == AVERROR_EXTERNAL || ret == -1) {
      if (try_hw_accelerate_.load()) {
        try_hw_accelerate_ = false;
        PLOG(LS_WARNING, "decode switch to soft decode, ret=%d", ret);
        reset(codec_id_);
        if (info.key_frame) continue;
        return -1;
      }
      if (send_count == 0) {
        send_count = 1;
        continue;
      }
      PLOG(LS_ERROR, "avcodec_send_packet, error=%d, errorMsg=%s", ret, errText(ret).c_str());
      return -1;
    }
    PLOG(LS_ERROR, "decode error, error=%d, send_count=%d, errorMsg=%s", ret, send_count, errText(ret).c_str());
    if (ret != AVERROR(EAGAIN)) return -1;
    if (send_count >= 2) {
      if (try_hw_accelerate_.load()) {
        try_hw_accelerate_ = false;
        PLOG(LS_WARNING, "decode switch to soft decode,send_count=%d", send_count);
        reset(codec_id_);
        if (info.key_frame) continue;
        return -1;
      }
      PLOG(LS_ERROR, "soft decode error, try again, but send_count=%d", send_count);
      return -1;
    }
    ++send_count;
    got += receiveAll(info, &converted, &failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(qxplay::kDecoderRetryMs));
  }
  int result = converted ? 1 : (failed ? -1 : 0);
  // Taken, but its picture is still inside the decoder (reordering): not an error.
  info.pending = result == 0;
  // The oldest waiting picture goes out; newer ones keep their order.
  if (takePicture(info) > 0) result = 1;
  PLOG(LS_VERBOSE, "GetPicture count=%d, send again count=%d", got, send_count);
  return result;
}

int ffmpegH264VideoDecoder::decodeThreads() {
  std::lock_guard<qx::CheckedMutex> lk(mutex_ffmpeg_);
  return codec_context_ ? codec_context_->thread_count : 0;
}

int ffmpegH264VideoDecoder::takePicture(DecInfo& info) {
  if (!yuv_data_list_.inited() || yuv_data_list_.chunkCount() == 0) return 0;
  const int need = yuv_data_list_.chunkSize();
  unsigned char* dst = info.destBuf;
  if (need != info.size || !dst) {
    free(info.tmpBuf);
    info.tmpBuf = static_cast<unsigned char*>(malloc(need));
    dst = info.tmpBuf;
  }
  QX_AVFrame f;
  f.context = dst;
  if (!dst || !yuv_data_list_.read(f, 0)) return 0;
  info.width = f.param1;
  info.height = f.param2;
  info.time_stamp = f.time_stamp;
  return 1;
}

int ffmpegH264VideoDecoder::drain() {
  if (!codec_context_ || !packet_) return 0;
  if (avcodec_send_packet(codec_context_, nullptr) < 0) return 0;
  const int keep_w = width_, keep_h = height_;  // the size of the parameter sets to come
  int count = 0;
  while (avcodec_receive_frame(codec_context_, frame_dec_) == 0) {
    DecInfo tmp;
    if (GetPicture(frame_dec_, tmp) > 0 && tmp.tmpBuf) {
      savePicture(tmp.tmpBuf, tmp.width, tmp.height, tmp.time_stamp);
      ++count;
    }
    free(tmp.tmpBuf);
    av_frame_unref(frame_dec_);
  }
  avcodec_flush_buffers(codec_context_);
  width_ = keep_w;
  height_ = keep_h;
  return count;
}
