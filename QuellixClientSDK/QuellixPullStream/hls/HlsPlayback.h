// The HLS side of one cloud-recording session: a thread of its own that opens
// the reader, plays blocks whenever the play queue runs low, serves seeks and
// key-frame-only switches, and reports the end or a failure as an event.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/Quex_Stream.h"

struct HlsPlaybackHooks {
  long port = 0;
  // Play handle the frames go to, unless stream_frame is set.
  long play_handle = 0;
  // The client's raw stream callback: true taken, false not now.
  std::function<bool(FRAME_INFO*)> stream_frame;
  // Raised with an Event_Type code (never after Close).
  std::function<void(int)> event;
  // Each round in which the play queue is full enough (telemetry), with what
  // the start of the reading took: codec (ENCODE_TYPE), playlist size and
  // download time, first block size and time, first key frame size.
  std::function<void(int, long long, long long, long long, long long, long long)> idle_round;
};

class CHlsPlayback {
 public:
  // begin_time: ms from the start of the recording, negative for the start.
  CHlsPlayback(const std::string& url, int begin_time, PLAYBACK_SPEED speed, HlsPlaybackHooks hooks);
  // Closes (see Close).
  ~CHlsPlayback();
  CHlsPlayback(const CHlsPlayback&) = delete;
  CHlsPlayback& operator=(const CHlsPlayback&) = delete;

  void Start();
  // Ends the thread and waits for it. Called on the thread itself (from
  // inside one of its events) it cannot wait: the thread is asked to end and
  // joined from outside it (common/Reaper.h). Downloads in progress are cut off.
  void Close();
  // Whether the calling thread is the reader's thread.
  bool OnOwnThread();

  void Seek(int ms);
  void SetRenderPause(bool paused);
  // Records the speed; a change across double speed switches the reader to
  // (or back from) its key-frame-only playlist.
  void SetSpeed(PLAYBACK_SPEED speed);
  int GetDuration();  // ms, 0 while the playlist is not read
  bool OpenOk() const;
  bool KeyFrameMode();

  struct State;

 private:
  std::shared_ptr<State> state_;
};
