// The decode graph of one play handle: frame input with the render clock and
// the live jitter buffer, video and audio decoding, SEI, MP4 recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "QuellixPlaysdk/decode/Mp4Recorder.h"
#include "QuellixPlaysdk/decode/VideoRender.h"

struct DecodeOption {
  int decId = 0;
  IDecListener* cb = nullptr;
  int imgBufCount = 0;
  int transMode = 0;
};

// Module settings the graph reads when it needs them (the play module's values).
int PlayMdl_GetDelayTime();
int PlayMdl_GetMaxJitterBufferSize();
int PlayMdl_GetGlobalDecType();

class CDecGraph {
 public:
  CDecGraph();
  virtual ~CDecGraph();
  CDecGraph(const CDecGraph&) = delete;
  CDecGraph& operator=(const CDecGraph&) = delete;

  // Test seam and decoder choice: which video decoder new key frames create.
  static void SetVideoDecoderFactory(VideoDecoderFactory factory);
  static VideoDecoderFactory GetVideoDecoderFactory();

  int init(const DecodeOption& opt);
  void start();
  void stop();
  void pause();
  void PlayOne();
  // True on one of this graph's own threads (inside one of its callbacks).
  bool onOwnThread() const;
  void setSpeed(PLAY_SPEED speed);
  void reset();

  enum InputResult { kTaken = 0, kRefused = -1 };
  // Queued input (or the bookkeeping of direct input). *buffering_end tells the
  // caller to raise ET_BUFFERING_END once its locks are released; *decode_now
  // that a direct video frame waits to be decoded with decodeDirect.
  int inputFrame(const FRAME_INFO* frame, bool direct_dec, bool* buffering_end, bool* decode_now);
  int decodeDirect(const FRAME_INFO* frame);

  int64_t getCurrentTime() const { return _curVideoFrameTime.load(); }
  void GetImgCount(int& imgcount) { imgcount = m_video_render.video_raw_frame_list_.getCount(); }
  void GetTrackInfo(PlayTrackInfo* out);
  void ResetTrackInfo();
  int GetDecType();
  unsigned char* LockAndGetBuffer(int* width, int* height);
  void ReleaseBuffer();
  std::mutex& pictureLock() { return mutex_buffer_; }
  void SetJitterBufferTime(int time);
  int GetJitterBufferTime() const { return jitter_buffer_time_.load(); }
  int64_t startTime() const { return _startTime; }
  int64_t firstFrameTime() const { return _firstFrameTime; }
  bool waitingForKeyFrame() const { return !m_IfFindIFrame.load(); }
  bool buffering() const { return buffering_.load(); }
  CDecVideoFrameList& frameList() { return m_video_render.video_raw_frame_list_; }
  FifoBuffer& pcmList() { return m_video_render.m_PcmDataList; }
  const H264VideoRender& render() const { return m_video_render; }

  // MP4 recording.
  void StartConvMp4(const char* filename) { mp4_.Start(filename); }
  int StopConvMp4() { return mp4_.Stop(); }
  long GetCurMp4Duration() { return mp4_.Duration(); }

  // Render side.
  int decodeVideo(DecVideoFrame* frame);
  int decodeVideo(unsigned char* data, int len, bool bKeyFrame, int enc_type, int64_t time_stamp);
  void NotifyBuffering(int64_t now);
  void freshVideo();

  static int ParseSpsPpsVps(const unsigned char* data, int len, int enc_type, int* key_len,
                            FragmentationHeader* header, int index);

 private:
  int decodeAudio(const FRAME_INFO* frame);
  void ProcessIFrame(const FRAME_INFO* frame, int64_t now);
  void updateJitter();
  // A new decoder for enc_type; null when it cannot start. Under mutex_video_decoder_.
  void createVideoDecoderLocked(int enc_type);
  void ProcessEnctypeChange(int enc_type);
  void ProcessSolutionChange(int width, int height);
  const unsigned char* ParseSEI(const unsigned char* data, int len, bool key_frame, int64_t time_stamp, int* out_len);
  void raiseEvent(long type, const char* msg, int len);
  // Makes a decoded picture the last picture and hands it to the listener.
  void showPicture(DecInfo& info);
  // Hands on the pictures waiting in the decoder's list, oldest first.
  void deliverWaiting();
  // Flushes what the decoder still holds (before a reset) and hands it on.
  void drainPictures();

  // Picture.
  unsigned char* m_yuvBuf = nullptr;  // the last picture, behind mutex_buffer_
  size_t m_yuvSize = 0;
  unsigned char* m_backBuf = nullptr;  // decode target, swapped in under the lock
  size_t m_backSize = 0;
  std::mutex mutex_buffer_;
  int width_ = 0, height_ = 0;
  int width_correct_ = 0, height_correct_ = 0;
  std::vector<unsigned char> m_FrameBuffer;  // joined frame
  std::vector<unsigned char> m_packet;       // length-prefixed packet
  unsigned char m_audioBuf[qxplay::kPcmChunkSize];

  int _encType = EncTypeNone;
  H264VideoRender m_video_render;
  IVideoDecode* _videoDecoder = nullptr;
  std::mutex mutex_video_decoder_;
  AudioDecoder _audioDecoder;
  IDecListener* _playListener = nullptr;
  int _transMode = STREAME_FILE;
  std::atomic<bool> m_IfFindIFrame{false};
  std::atomic<bool> m_IfFindFirstIFrame{false};
  int _audioBusyCount = 0;
  int64_t _startTime = 0;
  int64_t _firstFrameTime = 0;
  int64_t _last_video_time = 0;
  std::atomic<int64_t> _curVideoFrameTime{0};
  int _index = 0;
  std::atomic<int> _playSpeed{PS_NORMAL};
  std::atomic<bool> _bNeedRefresh{false};
  std::atomic<bool> _need_refresh_frame_list{false};
  int audio_frame_len_ = 1024;
  CMp4Recorder mp4_;  // has its own lock; called from every thread of the handle
  int _dec_i_frame_error_count = 0;
  int64_t _dec_error_time = 0;
  std::atomic<bool> buffering_{false};
  int64_t last_buffering_time_ = 0;
  bool _bPlayOnlyIFrame = false;
  PlayTrackInfo track_info_;
  std::mutex track_mutex_;
  int64_t last_i_frame_ori_time_ = 0;
  int64_t last_video_recv_time_ = 0;
  std::deque<int32_t> jitter_window_;  // newest arrival samples (ms²), the estimate's input
  int p_frame_num_ = 0;
  std::atomic<int64_t> first_i_frame_time_{0};
  std::atomic<int> jitter_buffer_time_{0};
  int _gop_count = 0;
  int64_t audio_start_time_ = 0;
  int64_t audio_first_time_stamp_ = 0;
  int last_sd_ = 0;

  friend class H264VideoRender;
};
