// The decode graph of one play handle, the face the play unit sees: frame
// input (timed by CInputClock), video and audio decoding, SEI, and the MP4
// recording (CMp4Recorder).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "QuellixPlaysdk/decode/InputClock.h"
#include "QuellixPlaysdk/decode/Mp4Recorder.h"
#include "QuellixPlaysdk/decode/VideoRender.h"
#include "common/LockCheck.h"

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

// Frames go in through inputFrame (queued for the render side, or decoded at
// once); each comes out once: its packet and audio to the recording sink,
// its picture to the render sink.
class CDecGraph : private IFrameSource {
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
  // The same single step as PlayOne.
  void stepGo();
  // When set, delta video frames are ignored at input (key frames only).
  void SetPlayOnlyIFram(bool only) { _bPlayOnlyIFrame = only; }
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
  // The source sent its last frame (a recording's end): nothing more will
  // end a dry-spell pause, so one ends now and the queue plays out; later
  // dry spells pause no more until new video input or a reset. True when a
  // pause ended: the caller raises ET_BUFFERING_END once its locks are released.
  bool inputEnded();

  int64_t getCurrentTime() const { return _curVideoFrameTime.load(); }
  void GetImgCount(int& imgcount) { imgcount = m_video_render.video_raw_frame_list_.getCount(); }
  void GetTrackInfo(PlayTrackInfo* out);
  void ResetTrackInfo();
  int GetDecType();
  int decodeThreads();
  unsigned char* LockAndGetBuffer(int* width, int* height);
  void ReleaseBuffer();
  // The last picture's buffer, without the picture lock: its bytes stay put
  // only while nothing decodes (a paused or stopped graph); readers of a
  // running graph take LockAndGetBuffer. Not while holding the picture lock.
  unsigned char* GetLastFrame();
  qx::CheckedMutex& pictureLock() { return mutex_buffer_; }
  void SetJitterBufferTime(int time);
  int GetJitterBufferTime() const { return clock_.jitterTime(); }
  int64_t startTime() const { return clock_.startTime(); }
  int64_t firstFrameTime() const { return clock_.firstFrameTime(); }
  bool waitingForKeyFrame() const { return !m_IfFindIFrame.load(); }
  bool buffering() const { return buffering_.load(); }
  CDecVideoFrameList& frameList() { return m_video_render.video_raw_frame_list_; }
  FifoBuffer& pcmList() { return m_video_render.m_PcmDataList; }
  const H264VideoRender& render() const { return m_video_render; }

  // MP4 recording.
  void StartConvMp4(const char* filename) { mp4_.Start(filename); }
  int StopConvMp4() { return mp4_.Stop(); }
  long GetCurMp4Duration() { return mp4_.Duration(); }

  static int ParseSpsPpsVps(const unsigned char* data, int len, int enc_type, int* key_len,
                            FragmentationHeader* header, int index);

  // One thing a render step made for the listener (DecGraph.cpp).
  struct StepCall;

 private:
  // Ends the pause of a wait for more (ran dry), unless the user paused.
  void endBufferingPause();
  // IFrameSource: what the render side asks for.
  void decodeQueued(DecVideoFrame* frame) override;
  void NotifyBuffering(int64_t now) override;
  bool freshVideo() override;
  void deliverStep() override;

  int decodeVideo(unsigned char* data, int len, bool bKeyFrame, int enc_type, int64_t time_stamp);
  // A key frame's codec, parameter sets and size; false when it cannot be
  // decoded. *pkt and *pkt_len: the picture after the parameter sets.
  bool takeKeyFrame(const unsigned char* data, int len, int enc_type, const unsigned char** pkt, int* pkt_len);
  void decodeFailed(bool key_frame, int64_t time_stamp, int64_t now);
  int decodeAudio(const FRAME_INFO* frame);
  // Admission, decoding and queueing of an audio frame; *taken when it was
  // admitted, with the PCM it gave.
  int takeAudio(const FRAME_INFO* frame, bool* taken, const unsigned char** pcm, int* pcm_len);
  void ProcessIFrame(const FRAME_INFO* frame, int64_t now);
  // A new decoder for enc_type; null when it cannot start. Under mutex_video_decoder_.
  void createVideoDecoderLocked(int enc_type);
  void ProcessEnctypeChange(int enc_type);
  void ProcessSolutionChange(int width, int height);
  const unsigned char* ParseSEI(const unsigned char* data, int len, bool key_frame, int64_t time_stamp, int* out_len);
  // Raised inside a step: kept back until the step's lock is released.
  void raiseEvent(long type, const char* msg, int len);
  // Keeps a picture (or its absence) back for the listener until the step's
  // lock is released; the picture is not written or freed until handed back.
  void holdOut(int kind, unsigned char* picture, int64_t time_stamp, int width, int height);
  void handBack(unsigned char* picture);
  // Makes a decoded picture the last picture and hands it to the listener.
  void showPicture(DecInfo& info);
  // Hands on the pictures waiting in the decoder's list, oldest first.
  void deliverWaiting();
  // Flushes what the decoder still holds (before a reset) and hands it on.
  void drainPictures();

  // Threads: "input" hands frames in (under the play unit's lock), "decoding"
  // runs a render step (the render tick, or a step or direct decode on a
  // caller's thread, under _critPause), "control" are the client's calls.

  // Picture.
  unsigned char* m_yuvBuf = nullptr;  // decoding; swapped under mutex_buffer_, which readers take
  size_t m_yuvSize = 0;                // decoding, with m_yuvBuf
  unsigned char* m_backBuf = nullptr;  // decoding: the decode target
  size_t m_backSize = 0;               // decoding
  qx::CheckedMutex mutex_buffer_;            // the picture lock
  std::atomic<bool> has_picture_{false};  // decoding: a picture was shown
  // Under mutex_buffer_: pictures handed to the listener and not yet back
  // (one entry per hand-out); a decode never writes into one of them.
  std::vector<unsigned char*> pictures_out_;
  int width_ = 0, height_ = 0;                  // decoding: size of the last parameter sets
  int width_correct_ = 0, height_correct_ = 0;  // decoding, under mutex_buffer_: size of m_yuvBuf
  // decoding: the joined frame, m_FrameBufferSize bytes; not cleared when
  // made, as every frame is written into it before it is read
  std::unique_ptr<unsigned char[]> m_FrameBuffer;
  size_t m_FrameBufferSize = 0;
  std::vector<unsigned char> m_packet;          // decoding: length-prefixed packet
  unsigned char m_audioBuf[qxplay::kPcmChunkSize];  // input: G.711 output

  int _encType = EncTypeNone;           // decoding
  H264VideoRender m_video_render;       // the output threads and both queues (own locks)
  IVideoDecode* _videoDecoder = nullptr;  // decoding uses it; replaced under mutex_video_decoder_
  qx::CheckedMutex mutex_video_decoder_;
  AudioDecoder _audioDecoder;           // input
  IDecListener* _playListener = nullptr;  // set by init before the threads start
  IRenderSink* render_ = nullptr;         // the display side: the play unit; set by init
  IRecordSink* record_;                   // the recording side: mp4_
  int _transMode = STREAME_FILE;          // set by init
  std::atomic<bool> m_IfFindIFrame{false};       // input; cleared by decoding after an error
  std::atomic<bool> m_IfFindFirstIFrame{false};  // input
  int _audioBusyCount = 0;                       // input
  std::atomic<int64_t> _curVideoFrameTime{0};    // decoding; control reads and resets it
  int _index = 0;                                // set by init
  std::atomic<int> _playSpeed{PS_NORMAL};        // control; input and decoding read it
  std::atomic<bool> _bNeedRefresh{false};        // control sets it; input takes it
  std::atomic<bool> _need_refresh_frame_list{false};  // control and input set it; decoding takes it
  int audio_frame_len_ = 1024;                   // input
  CMp4Recorder mp4_;    // has its own lock; called from every thread of the handle
  CInputClock clock_;   // input
  int _dec_i_frame_error_count = 0;  // decoding
  int64_t _dec_error_time = 0;       // decoding
  std::atomic<bool> buffering_{false};  // decoding sets it (ran dry); input clears it
  // The user paused (pause, a single step) and has not resumed (start):
  // the end of a wait for more does not resume the output. Control writes
  // it, input and decoding read it.
  std::atomic<bool> user_paused_{false};
  std::atomic<bool> input_ended_{false};  // inputEnded sets it; input and reset clear it; decoding reads it
  int64_t last_buffering_time_ = 0;     // decoding
  std::atomic<bool> _bPlayOnlyIFrame{false};  // control sets it; input reads it
  PlayTrackInfo track_info_;            // input and decoding, under track_mutex_
  qx::CheckedMutex track_mutex_;
  int64_t last_i_frame_ori_time_ = 0;   // input
  int p_frame_num_ = 0;                 // input
  std::atomic<int64_t> first_i_frame_time_{0};  // input; control reads it
};
