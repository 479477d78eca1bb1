// Reader of one cloud recording: fetches the media playlist, key and
// initialisation segment, then one segment ("block") at a time downloads,
// decrypts and demultiplexes it in memory, re-times its frames and hands
// them to its sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/hls/HlsPlaylist.h"
#include "common/LockCheck.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVBSFContext;
class AACDecoder;

// Receiver of the reader's frames.
class IHlsFrameSink {
 public:
  virtual ~IHlsFrameSink() = default;
  // 0 taken, -1 not now (offered again), -2 stop delivering this block.
  virtual int OnHLSFrame(FRAME_INFO* frame) = 0;
  // The reader waits here, at most max_ms, before it offers a refused frame
  // again and between bursts. A sink returns early when it has news (room in
  // its queue, a stop); this one returns early when NotifyNews is called.
  virtual void AwaitNews(int max_ms);

 protected:
  void NotifyNews();

 private:
  qx::CheckedMutex news_m_;
  qx::CheckedCondition news_cv_;
  bool news_ = false;
};

struct IndexInfo {
  int32_t buffer_offset;
  FRAME_INFO frame;
};

struct KeyFrameInfo {
  int32_t frame_id;
  int64_t time_stamp;
};

class CHLSParser {
 public:
  // abort (optional) ends running downloads and deliveries when it turns true.
  CHLSParser(IHlsFrameSink* unit, const std::string& m3u8_url, const std::atomic<bool>* abort = nullptr);
  ~CHLSParser();
  CHLSParser(const CHLSParser&) = delete;
  CHLSParser& operator=(const CHLSParser&) = delete;

  // Once when the SDK starts, before any reader runs: the transfer library,
  // FFmpeg's messages to the SDK log, and FFmpeg's largest single allocation
  // for the whole process (kFfmpegMaxAlloc).
  static void Init();
  static void CleanUp();

  int Open();  // 0 ready, -1 not a usable media playlist, -2 playlist download failed
  void Close();
  int GetDuration();  // ms
  int Play();         // 0, -1 no block left, -2 block download failed or block refused unread
  int NextBlock();
  int Seek(int64_t ms);
  void SetPlayIFrame(bool on) { play_i_frame_ = on; }
  // What the start of the reading took, for telemetry (the reader's thread only).
  struct StartFigures {
    int video_codec;  // ENCODE_TYPE
    long long m3u8_size, m3u8_get_ts, first_slice_size, first_slice_get_ts, iframe_size;
  };
  StartFigures GetStartFigures() const;
  bool GetPlayIFrame() const { return play_i_frame_; }

  int CurrentIndex() const { return current_index_; }
  int64_t LastVideoTime() const { return last_video_time_; }
  int BlockCount() const { return static_cast<int>(duration_map_.size()); }

  // Called by the download and by FFmpeg.
  void HandleHlsData(uint8_t* data, int len);
  int FillIOBuffer(uint8_t* buf, int size);
  int64_t SeekIOBuffer(int64_t offset, int whence);

 private:
  void ParseVideo(AVPacket* pkt, int64_t dts);
  void ParseAudio(AVPacket* pkt);
  void AppendFrame(const FRAME_INFO& frame);
  void SendFrame();
  void Clean();
  void CloseInput();

  IHlsFrameSink* stream_unit_;
  const std::atomic<bool>* abort_;
  hls_media_playlist* media_playlist_ = nullptr;
  int32_t current_index_ = 0;
  AVFormatContext* fmt_ctx_ = nullptr;
  AVIOContext* avio_ctx_ = nullptr;
  AVBSFContext* bsf_ = nullptr;
  int32_t video_stream_idx_ = -1;
  int32_t audio_stream_idx_ = -1;
  int32_t video_codec_id_ = -1;
  int32_t audio_codec_id_ = -1;  // of the block in hand
  int64_t first_dts_ = -1;
  bool have_first_dts_ = false;
  int64_t begin_time_ = 0;
  int64_t duration_ = 0;
  std::unique_ptr<AACDecoder> aac_decoder_;
  std::vector<uint8_t> aac_dec_buffer_;
  int32_t sample_rate_ = 8000;
  int32_t audio_channel_ = 1;
  int64_t last_video_time_ = 0;
  bool find_I_frame_ = false;
  bool block_refused_ = false;  // the block in hand was refused before FFmpeg read it
  // The source FFmpeg reads: the initialisation segment, then the block.
  int64_t SourceSize() const;
  const uint8_t* block_data_ = nullptr;
  int32_t block_size_ = 0;
  int64_t read_pos_ = 0;
  std::map<int32_t, int64_t> duration_map_;
  std::vector<uint8_t> fmp4_meta_data_;
  std::vector<uint8_t> file_buffer_;
  int64_t file_offset_ = 0;
  int32_t block_video_frames_ = 0;
  std::vector<IndexInfo> frame_index_;
  std::vector<KeyFrameInfo> key_frame_info_;
  int64_t seek_time_ = -1;
  bool seek_in_cur_block_ = false;
  bool play_i_frame_ = false;
  std::string m3u8_url_;
  CURL* curl_handle_ = nullptr;
  int32_t m3u8_size_ = 0;
  int32_t m3u8_get_ts_ = 0;
  int64_t first_slice_begin_download_ts_ = 0;
  int32_t first_slice_size_ = 0;
  int32_t first_slice_ts_ = 0;
  int32_t first_i_frame_size_ = 0;
};
