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
// The largest picture of a file the event player hands out for drawing, each
// side: a camera's clip is at most 4K; a file declaring more gets no picture.
inline constexpr unsigned kPlayerMaxSide = 4096;
// Frame records in the video buffer; the oldest is dropped above it.
inline constexpr int kVideoBufferMaxFrames = 30000000;
// Received-byte counters of the video buffer: 50 slots of 100 ms = 5 s.
inline constexpr int kNetSpeedSlots = 50;
inline constexpr int kNetSpeedSlotMs = 100;
// The play-list worker looks again after this long when it has nothing to do
// or the player is busy.
inline constexpr unsigned long kPlayListIdleMs = 10;
// A window's picture views are presented at most once per display refresh:
// more often, no picture reaches the eye sooner, and every present costs the
// window system a copy. A screen that tells no rate (or an odd one) is taken
// at this rate; the bounds keep a misreported rate from starving the views
// (a camera's 25 pictures a second each need a pass) or from presenting per
// picture again.
inline constexpr int kViewPresentHz = 60;
inline constexpr int kViewPresentMinHz = 30;
inline constexpr int kViewPresentMaxHz = 240;
// A window resized by the program shows its views' pictures once the window
// system gave it that size (a window manager answers within a few refreshes,
// a loaded machine's within some hundred milliseconds); one that never
// answers keeps them off the screen no longer than this.
inline constexpr int kViewWindowSystemWaitMs = 1000;
// The software rasterizer's thread count (Mesa's LP_NUM_THREADS, read only
// under software OpenGL) is left to Mesa, a thread per core, and to the user
// who sets it. Measured with 1, 4 and 9 live 720p views, quiet and with every
// core but one busy: one or two threads cost 5-15 % less CPU a picture at 4
// and 9 views and none at one, but under load drew only 18-21 of 25 pictures
// a second (a gap over 60 ms in 15-40 % of them), where Mesa's count drew
// all 25 (3.8-4.5 %).

}  // namespace mediatunables
