// The MP4 recording of one play handle: opens the file, writes the header at
// the first decoded key frame with a known picture size, adds every decoded
// video frame and the audio that goes with the recorded pictures, and writes
// the trailer.
//
// Pictures are recorded when they are decoded, sound when it arrives. Sound
// therefore comes ahead of its pictures by what the frame queue holds: the
// jitter delay of live playback, several seconds of recorded playback, whose
// source sends faster than real time. Each audio frame waits here until the
// picture of its time stamp has been decoded; sound that arrived before the
// recording started is there for its first pictures, and sound still ahead of
// the last recorded picture is left out when the recording stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/LockCheck.h"

struct FFMPEGINFO;

class CMp4Recorder : public IRecordSink {
 public:
  CMp4Recorder() = default;
  virtual ~CMp4Recorder();
  CMp4Recorder(const CMp4Recorder&) = delete;
  CMp4Recorder& operator=(const CMp4Recorder&) = delete;

  void setIndex(int index) { _index = index; }

  // Client threads.
  void Start(const char* filename);
  // FFmpeg's trailer result, or -1 without a recording.
  int Stop();
  long Duration() const;
  bool headerWritten();

  // The graph's frames (IRecordSink): parameter sets and video packets on
  // the decoding thread, audio frames on the input thread.
  void onParameterSets(const unsigned char* prefix, int len, const FragmentationHeader& header, int width, int height,
                       int enc_type) override {
    WriteHeader(prefix, len, header, width, height, enc_type);
  }
  void onVideoPacket(const unsigned char* data, int len, int64_t time_stamp, bool key_frame) override {
    WriteVideo(data, len, time_stamp, key_frame);
  }
  void onAudioFrame(const FRAME_INFO* frame, bool taken, const unsigned char* pcm, int pcm_len) override;
  void onStreamChange(bool size_only) override;
  void onReset() override;

 private:
  // Decoding thread: the key frame's parameter-set prefix opens the file's
  // streams (enc_type picks H.264 or H.265); then each decoded frame's
  // length-prefixed sample.
  void WriteHeader(const unsigned char* prefix, int len, const FragmentationHeader& header, int width, int height,
                   int enc_type);
  void WriteVideo(const unsigned char* data, int len, int64_t time_stamp, bool key_frame);
  void WriteVideoLocked(const unsigned char* data, int len, int64_t time_stamp, bool key_frame);

  // Input thread: every audio frame's format (the audio track of a later
  // header), raw AAC and PCM.
  void SetAudioFormat(const FRAME_INFO* frame);
  void AddAac(const FRAME_INFO* frame);
  void AddPcm(int64_t time_stamp, const unsigned char* pcm, int len);

  // An audio frame waiting for the picture of its time stamp.
  struct HeldAudio {
    int64_t time_stamp = 0;  // the source's
    bool aac = false;        // raw AAC (else PCM)
    int64_t aac_time = 0;    // raw AAC: its time on the AAC recording clock
    std::vector<unsigned char> bytes;
  };
  // Under _conv_mutes: holds one audio frame, or writes it at once when its
  // picture has been decoded already.
  void HoldAudioLocked(HeldAudio&& audio);
  // Under _conv_mutes: writes (or, without a recording, lets go) the audio
  // up to the last decoded picture; gives up audio out of line.
  void ReleaseAudioLocked();
  void WriteAudioLocked(const HeldAudio& audio);

  qx::CheckedMutex _conv_mutes;  // guards every field below but the two atomics, and every writer call

  FFMPEGINFO* _formatConv = nullptr;  // client threads (start, stop), decoding thread (header, video), input (audio)
  bool _conv_write_hearder = false;   // decoding thread sets it; client threads clear it
  // Video recording clock: decoding thread writes; client threads read the
  // duration without the lock, hence atomics.
  int64_t _last_video_mp4_time = 0;
  std::atomic<int64_t> _video_mp4_time{0};
  std::atomic<int64_t> first_mp4_time_{0};
  // AAC recording clock: input thread.
  int64_t _last_audio_time = 0;
  int64_t _audio_mp4_time = 0;
  // The last audio format seen: input thread writes, decoding thread reads at the header.
  int _audio_sample_rate = 8000;
  int _audio_channels = 1;
  int _audio_bits_per_sample = 16;
  int _audio_enc_type = EncTypeG711A;
  int _index = 0;  // the handle, for log lines; set before the threads start
  // Audio ahead of the decoded pictures, in arrival order: input thread adds,
  // decoding thread takes; with or without a recording.
  std::deque<HeldAudio> held_audio_;
  size_t held_bytes_ = 0;
  bool have_video_time_ = false;
  int64_t video_time_ = 0;  // time stamp of the last decoded picture
};
