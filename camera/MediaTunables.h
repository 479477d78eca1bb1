#pragma once

#include <QtGlobal>

// Limits of the media buffers and workers, each with its reason.
namespace mediatunables {

// Pull-mode PCM device: writers wait above this many queued bytes (about 65 s
// of 16 kHz mono), so a stalled output cannot grow the queue without end.
inline constexpr qint64 kAudioDeviceMaxQueued = 2097152;
// The reader is woken once this much is queued, so it copies in large pieces.
inline constexpr qint64 kAudioDeviceWakeReader = 32768;
// Encoded audio frames waiting for the decoding thread; producers wait above it.
inline constexpr int kAudioThreadMaxFrames = 200;
// Pictures waiting in the HLS picture queue; writers wait above it.
inline constexpr int kHlsBufferMaxPictures = 200;
// Frame records in the video buffer; the oldest is dropped above it.
inline constexpr int kVideoBufferMaxFrames = 30000000;
// Received-byte counters of the video buffer: 50 slots of 100 ms = 5 s.
inline constexpr int kNetSpeedSlots = 50;
inline constexpr int kNetSpeedSlotMs = 100;
// The play-list worker looks again after this long when it has nothing to do
// or the player is busy.
inline constexpr unsigned long kPlayListIdleMs = 10;

}  // namespace mediatunables
