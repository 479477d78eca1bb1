// The play module (handles to play units) and the play unit of one handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/DecGraph.h"
#include "common/LockCheck.h"

class CPlayMdl;

struct BitRateInfo {
  int64_t recv_time;
  int32_t frame_len;
};
typedef std::deque<BitRateInfo> BitRateInfoQueue;

// Colour adjustment of one I420 picture in place (internal units).
void AjustColorPlanes(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nBrightness, int nContrast,
                      int nSaturation, int nHue, int width, int height);
void adjust_hueSat(unsigned char* srcU, unsigned char* srcV, unsigned char* dstU, unsigned char* dstV, int stride,
                   int dx, int dy, int huue, int saturation);
void adjust_lum(const unsigned char* src, unsigned char* dst, int len, int contrast, int brightness);

class CPlayUnit : public IDecListener {
 public:
  CPlayUnit(long port, Play_StreamMode mode, void* hwnd, CPlayMdl* mdl);
  virtual ~CPlayUnit();

  bool onAudioData(unsigned char* data, uint32_t datalen, int64_t time_stamp, int bits_per_sample,
                   int samples_per_second, int audio_channel) override;
  int onVideoData(unsigned char* data, int64_t time_stamp, int width, int height) override;
  int onEvent(long type, const char* message, int len) override;
  bool onSEIData(unsigned char* sei_buf, int sei_len, int64_t time_stamp) override;
  void onVideoResend(unsigned char* data, int width, int height) override;
  bool wantsAudio() override;

  int Start();
  void Stop();
  // 0 taken or ignored, -1 refused.
  int InputFrame(FRAME_INFO* frame, bool direct_dec);
  void GetPlayInfo(int& rate, int& bitrate);
  void SetDecAudio(bool on) { render_pcm_ = on; }
  int SetSpeed(int speed);
  void Pause(bool pause);
  void PlayOne();
  void Reset();
  long GetCurTime();
  void StartConvMp4(const char* filename);
  long GetCurMp4Duration();
  int StopConvMp4();
  long GetRemainFrameCount();
  // The source's end: see CDecGraph::inputEnded.
  void InputEnded();
  int OpenSound() { return 0; }
  bool SetVolume(uint32_t) { return true; }
  void ResetAudioFormat();
  void SetColor(int brightness, int contrast, int saturation, int hue);
  void GetColor(int* pBrightness, int* pContrast, int* pSaturation, int* pHue);
  int GetDecType();
  unsigned char* LockAndGetBuffer(int* width, int* height);
  void ReleaseBuffer();
  void GetTrackInfo(PlayTrackInfo* info);
  void ResetTrackInfo();
  CDecGraph* graph() { return _decGraph; }
  long port() const { return _port; }
  void* window() const { return _hwnd; }  // stored, not used: drawing is the client's
  uint32_t volume() const { return _volume; }

 private:
  CDecGraph* _decGraph;
  long _port;
  void* _hwnd;
  Play_StreamMode _mode;
  std::atomic<bool> render_pcm_{false};
  CPlayMdl* _playMdl;
  uint32_t _volume = 100;
  BitRateInfoQueue bitrate_queue_;
  qx::CheckedMutex bitrate_mutex_;
  std::atomic<int> brightness_{0}, contrast_{128}, saturation_{64}, hue_{0};
  int bits_per_sample_ = 0, samples_per_second_ = 0, audio_channel_ = 0;
  qx::CheckedMutex audio_format_mutex_;
  // Serialises input and control calls of this handle (recursive: callbacks on
  // the calling thread may call back into the handle).
  qx::CheckedRecursiveMutex mutex_;
  std::atomic<bool> stopped_{false};
};

class CPlayMdl {
 public:
  static CPlayMdl* Instance();
  // Closes every play handle (threads joined, recordings finished), then
  // deletes the module; the next Instance makes a new one. Not to be called
  // while another thread is inside a Quex_Play_ call, nor from one of the
  // engine's callbacks.
  static void Uninstance();
  virtual ~CPlayMdl() = default;

  std::shared_ptr<CPlayUnit> find(long handle);
  long OpenStream(Play_StreamMode mode, void* hWnd);
  bool CloseStream(long handle);
  void PlaySound(long handle);
  void StopSound();
  void SetDisplayBuffer(int n);
  void SetMaxJitterBufferSize(int v);
  int GetMaxImgBufCount(int mode);
  int GetDelayTime() const { return dec_delay_time_.load(); }
  int GetMaxJitterBufferSize() const { return max_jitter_buffer_size_.load(); }
  void SetGlobalDecType(int t) { global_dec_type_ = t; }
  int GetGlobalDecType() const { return global_dec_type_.load(); }

  std::atomic<DisplayCallBack> _displayCB{nullptr};
  std::atomic<int64_t> _displayCBUser{0};
  std::atomic<AudioCallBack> _audioCB{nullptr};
  std::atomic<int64_t> _audioCBUser{0};
  std::atomic<EventCallBack> event_cb_{nullptr};
  std::atomic<int64_t> event_user_{0};
  std::atomic<SEICallBack> sei_cb_{nullptr};
  std::atomic<int64_t> sei_user_{0};

 private:
  CPlayMdl() = default;
  long _port = 0;
  std::map<long, std::shared_ptr<CPlayUnit>> _units;
  std::atomic<long> _soundHandle{-1};
  std::atomic<int> global_dec_type_{0};
  std::atomic<int> dec_delay_time_{200};
  std::atomic<int> max_jitter_buffer_size_{1000};
  std::atomic<int> _max_img_buf_count_file{400};
  std::atomic<int> _max_img_buf_count_live{150};
  qx::CheckedMutex mutex_unit_;
};
