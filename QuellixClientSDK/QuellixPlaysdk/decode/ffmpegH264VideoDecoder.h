// H.264/H.265 decoding with FFmpeg: hardware (VAAPI) first when wanted, software
// as fallback, pictures out as I420.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "QuellixPlaysdk/decode/FrameList.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/LockCheck.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVBufferRef;
struct SwsContext;

class ffmpegH264VideoDecoder : public IVideoDecode {
 public:
  explicit ffmpegH264VideoDecoder(bool try_hardware);
  ~ffmpegH264VideoDecoder() override;

  int init(int codec_id) override;
  // rawBuf holds length-prefixed NAL units (4-byte big-endian lengths).
  int decode(DecInfo& info) override;
  int reset(int codec_id) override;
  int resize(int, int) override { return 0; }
  int SetExtraData(const unsigned char* prefix, int size, int width, int height,
                   const FragmentationHeader& header) override;
  int GetDecType() override { return try_hw_accelerate_.load() ? 0 : 1; }
  int takePicture(DecInfo& info) override;
  int drain() override;
  int decodeThreads() override;
  // Kept open for the next graph when it decodes in software as it started
  // (flushed, its waiting pictures dropped); deleted otherwise.
  void release() override;
  void clean();
  // Decoders opened so far in this process (tests: kept decoders are not opened again).
  static int OpenCount();
  // Takes a kept decoder for a new graph, or null.
  static ffmpegH264VideoDecoder* TakeIdle(bool try_hardware);

  // Threads of software decoding (2 by default; the benchmark varies it);
  // single-slice H.264 is decoded with one.
  static void SetSoftwareThreads(int n);

 private:
  int initLocked(int codec_id);
  void cleanLocked();
  int receiveAll(DecInfo& info, bool* converted, bool* failed);
  int GetPicture(AVFrame* frame, DecInfo& info);
  bool convertTo(AVFrame* frame, unsigned char* dst, int w, int h);
  void savePicture(const unsigned char* pic, int w, int h, int64_t time_stamp);

  const AVCodec* codec_ = nullptr;
  AVCodecContext* codec_context_ = nullptr;
  AVFrame* frame_dec_ = nullptr;
  AVFrame* sw_frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ctx_ = nullptr;
  std::vector<unsigned char> extra_data_;
  FragmentationHeader fragment_header_;
  int codec_id_ = 0;
  std::atomic<bool> try_hw_accelerate_{false};
  bool created_hw_ = false;  // hardware was wanted at construction
  int width_ = 0, height_ = 0;
  int key_slices_ = 0;  // slices of the last key frame: sets the software decoder's thread count
  int open_sw_threads_ = 0;  // the thread setting when the software decoder was opened
  FifoBuffer yuv_data_list_;
  std::vector<unsigned char> scratch_;

  static AVBufferRef* hw_device_ctx_;
  static qx::CheckedMutex mutex_ffmpeg_;
  static std::atomic<int> sw_threads_;
  static std::atomic<int> open_count_;
};

// The engine's video decoder factory: hardware first unless strategy is 1.
IVideoDecode* CreateFfmpegVideoDecoder(int dec_strategy);
