/*
 * Writes decoded pictures and the sound that belongs to them into an MP4 file through the fmtOut
 * functions. Start opens the writer and the first usable key frame writes the header; until then
 * nothing is added to the file. Each decoded picture sets video_time_ and then releases the held
 * sound up to it, and this matching goes on without a recording too. Client, decoding and input
 * threads meet at _conv_mutes, which the methods ending in Locked expect to be held.
 */
#include "QuellixPlaysdk/decode/Mp4Recorder.h"

#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/ffmpegFormat/fmtOut.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

using namespace qxplay;

#define PLOG(level, ...) ZanLog(level, ZAN_TAG_PLAYSDK, __VA_ARGS__)

CMp4Recorder::~CMp4Recorder() { Stop(); }

void CMp4Recorder::Start(const char* filename) {
  // Ends a running recording first; Stop takes _conv_mutes itself, so it runs before the lock
  // below. If the open fails, _formatConv stays null and the write methods add nothing.
  Stop();
  PLOG(LS_INFO, "port=%d, StartConvMp4!!!!", _index);
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  _formatConv = fmtOut_init(filename);
  if (!_formatConv) PLOG(LS_ERROR, "port=%d, StartConvMp4 error!!!", _index);
}

int CMp4Recorder::Stop() {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  int r = -1;
  if (_formatConv) {
    PLOG(LS_INFO, "port=%d, StopConvMp4, fmtOut_write_trailer!!!!", _index);
    r = fmtOut_write_trailer(_formatConv);
    fmtOut_clean(_formatConv);
    _formatConv = nullptr;
    // A zero last time makes the next recording start its clock at its own first picture. Held
    // sound and video_time_ stay, ready for that recording.
    _last_video_mp4_time = 0;
    _video_mp4_time = 0;
    first_mp4_time_ = 0;
  }
  _conv_write_hearder = false;
  return r;
}

// Distance from the first recorded picture to the last on the recording clock: 5000 to 7500 gives
// 2500. Stop zeroes both, so the result is 0 afterwards.
long CMp4Recorder::Duration() const { return static_cast<long>(_video_mp4_time.load() - first_mp4_time_.load()); }

bool CMp4Recorder::headerWritten() {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  return _conv_write_hearder;
}

void CMp4Recorder::onAudioFrame(const FRAME_INFO* frame, bool taken, const unsigned char* pcm, int pcm_len) {
  SetAudioFormat(frame);  // the audio of a later recording
  if (!taken) return;
  if (frame->encType == EncTypeAACRaw)
    AddAac(frame);
  else if (pcm && pcm_len > 0)
    AddPcm(frame->timeStamp, pcm, pcm_len);
}

void CMp4Recorder::onReset() {
  // The queued pictures are gone, and with them the place of the sound that
  // waited for them.
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  held_audio_.clear();
  held_bytes_ = 0;
  // Without a picture time, new sound is held until the next picture, and that picture is not
  // compared with the one before the reset.
  have_video_time_ = false;
}

void CMp4Recorder::HoldAudioLocked(HeldAudio&& audio) {
  // Only past an empty queue, or this sound would overtake what is already held.
  if (held_audio_.empty() && have_video_time_ && audio.time_stamp <= video_time_) {
    // Its picture is out already (or the sound came late): written now.
    WriteAudioLocked(audio);
    return;
  }
  held_bytes_ += audio.bytes.size();
  held_audio_.push_back(std::move(audio));
  // Sound that no picture followed for so long (a handle without pictures,
  // such as talk, or pictures that stopped) is given up, oldest first.
  while (!held_audio_.empty() &&
         (held_bytes_ > kRecordAudioHeldBytes ||
          held_audio_.back().time_stamp - held_audio_.front().time_stamp > kRecordAudioAheadMs)) {
    held_bytes_ -= held_audio_.front().bytes.size();
    held_audio_.pop_front();
  }
  ReleaseAudioLocked();
}

void CMp4Recorder::ReleaseAudioLocked() {
  if (!have_video_time_) return;
  while (!held_audio_.empty()) {
    // The reference points into the deque, so the size has to be subtracted before pop_front
    // destroys the entry.
    const HeldAudio& a = held_audio_.front();
    if (a.time_stamp <= video_time_) {
      WriteAudioLocked(a);
    } else if (a.time_stamp <= video_time_ + kRecordAudioAheadMs) {
      return;  // its picture is still to come
    }
    // else: no picture comes near it; it would hold up all sound behind it.
    held_bytes_ -= a.bytes.size();
    held_audio_.pop_front();
  }
}

void CMp4Recorder::WriteAudioLocked(const HeldAudio& audio) {
  if (!_formatConv || !_conv_write_hearder) return;
  const int len = static_cast<int>(audio.bytes.size());
  // AAC goes out on its own recording clock, PCM under the source's time stamp.
  if (audio.aac) {
    PLOG(LS_INFO, "port=%d, fmtOut_add_aac_frame, time=%lld", _index, (long long)audio.aac_time);
    fmtOut_add_aac_frame(_formatConv, audio.aac_time, audio.bytes.data(), len);
  } else {
    PLOG(LS_INFO, "port=%d, fmtOut_add_pcm_frame", _index);
    fmtOut_add_pcm_frame(_formatConv, audio.time_stamp, audio.bytes.data(), len);
  }
}

void CMp4Recorder::onStreamChange(bool size_only) {
  if (size_only) {
    // Until the header is written no size is fixed, so the opened file goes on waiting for a key
    // frame; a codec change ends the recording in either case.
    if (!headerWritten()) return;
    PLOG(LS_INFO, "port=%d, resolutions has changed, need close mp4!!!", _index);
  }
  Stop();
}

void CMp4Recorder::WriteHeader(const unsigned char* prefix, int len, const FragmentationHeader& header, int width,
                               int height, int enc_type) {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  // Later key frames are ignored once the header is written; a size below 1 leaves the file
  // waiting for another key frame.
  if (!_formatConv || _conv_write_hearder || width < 1 || height < 1) return;
  fmtOut_add_video_sps(_formatConv, prefix, len, header);
  int r = fmtOut_open_video_stream(_formatConv, width, height, 25, enc_type == EncTypeH265 ? 2 : 1);
  if (r >= 0 &&
      fmtOut_open_audio_stream(_formatConv, _audio_bits_per_sample, _audio_sample_rate, _audio_channels, 0x10000) < 0) {
    // The recording goes on with its video.
    PLOG(LS_ERROR, "port=%d, audio track left out of the recording, sample rate=%d, channels=%d", _index,
         _audio_sample_rate, _audio_channels);
  }
  // Here r still holds the video result: a failed audio track does not keep the header from being
  // written.
  if (r >= 0) r = fmtOut_write_header(_formatConv);
  if (r < 0) {
    // Nothing can be recorded into this file: the handle is idle again.
    PLOG(LS_ERROR, "port=%d, fmtOut_write_header error=%d, recording dropped", _index, r);
    // No trailer is written, as there is no header; a later Stop finds no writer and returns -1.
    fmtOut_clean(_formatConv);
    _formatConv = nullptr;
    return;
  }
  _conv_write_hearder = true;
  PLOG(LS_INFO, "port=%d, fmtOut_write_header!!!!, width=%d, height=%d", _index, width, height);
}

void CMp4Recorder::WriteVideo(const unsigned char* data, int len, int64_t time_stamp, bool key_frame) {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  if (have_video_time_ && time_stamp < video_time_) {
    // The pictures went back in time: sound held for pictures after the
    // previous one will not find them.
    while (!held_audio_.empty() && held_audio_.back().time_stamp > video_time_) {
      held_bytes_ -= held_audio_.back().bytes.size();
      held_audio_.pop_back();
    }
  }
  // Set with or without a recording, since HoldAudioLocked and ReleaseAudioLocked judge sound by
  // it.
  have_video_time_ = true;
  video_time_ = time_stamp;
  WriteVideoLocked(data, len, time_stamp, key_frame);
  // The sound up to this picture follows it.
  ReleaseAudioLocked();
}

void CMp4Recorder::WriteVideoLocked(const unsigned char* data, int len, int64_t time_stamp, bool key_frame) {
  if (!_formatConv || !_conv_write_hearder) return;
  if (_last_video_mp4_time == 0) {
    _video_mp4_time = time_stamp;
    first_mp4_time_ = time_stamp;
  } else if (time_stamp >= _last_video_mp4_time && time_stamp < _last_video_mp4_time + kLineBreakMs) {
    // After 1000, a stamp of 1033 adds 33; a step back or a jump of kLineBreakMs or more adds 40
    // instead, so the recorded time does not go backwards.
    _video_mp4_time += time_stamp - _last_video_mp4_time;
  } else {
    PLOG(LS_WARNING, "port=%d, fmtOut_add_video_frame time change, time_stamp=%lld, last_time=%lld", _index,
         (long long)time_stamp, (long long)_last_video_mp4_time);
    _video_mp4_time += 40;
  }
  PLOG(LS_WARNING, "port=%d, fmtOut_add_video_frame, time=%lld", _index, (long long)_video_mp4_time.load());
  fmtOut_add_video_frame(_formatConv, _video_mp4_time.load(), data, len, key_frame);
  _last_video_mp4_time = time_stamp;
}

// These values are used only when the header is written, so a format change during a recording
// does not alter its track.
void CMp4Recorder::SetAudioFormat(const FRAME_INFO* frame) {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  _audio_sample_rate = frame->samplesPerSecond;
  _audio_channels = frame->audio_channels;
  _audio_bits_per_sample = frame->bitsPerSample;
  _audio_enc_type = frame->encType;
}

void CMp4Recorder::AddAac(const FRAME_INFO* frame) {
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  const int64_t ts = frame->timeStamp;
  // This clock also runs for AAC taken without a recording, and Stop does not reset it; breaks are
  // bridged as in WriteVideoLocked.
  const int64_t last = _last_audio_time;
  if (last == 0) {
    _audio_mp4_time = ts;
  } else if (ts >= last && ts < last + kLineBreakMs) {
    _audio_mp4_time += ts - last;
  } else {
    PLOG(LS_WARNING, "port=%d, aac frame time change, time_stamp=%lld, last_time=%lld", _index, (long long)ts,
         (long long)last);
    _audio_mp4_time += 40;
  }
  _last_audio_time = ts;
  HeldAudio a;
  a.time_stamp = ts;
  a.aac = true;
  a.aac_time = _audio_mp4_time;
  a.bytes.assign(frame->pBuf, frame->pBuf + frame->size);
  HoldAudioLocked(std::move(a));
}

void CMp4Recorder::AddPcm(int64_t time_stamp, const unsigned char* pcm, int len) {
  // The copy is made before the lock is taken, which keeps the other threads waiting less.
  HeldAudio a;
  a.time_stamp = time_stamp;
  a.bytes.assign(pcm, pcm + len);
  std::lock_guard<qx::CheckedMutex> lk(_conv_mutes);
  HoldAudioLocked(std::move(a));
}
