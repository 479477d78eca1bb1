#pragma once

#include "camera/SessionTunables.h"

// Timings and limits of the camera tile, each with its reason.
namespace tiletunables {

// Frame timer while no key frame shows: 40 ticks a second, above every
// camera's frame rate (the buffering overlay and the give-up are timed by it).
inline constexpr int kFrameTickMs = 25;
// Frame timer once the stream shows (its pictures then reach the view by
// themselves): one tick when the session's next play information falls due,
// just after its 1000 ms pace.
inline constexpr int kPlayInfoTickMs = sessiontunables::kPlayInfoIntervalMs + 1;
// No picture for longer than this: the tile shows its buffering overlay.
inline constexpr int kBufferingAfterMs = 3000;
// No picture for longer than this: the stream is given up (error page).
inline constexpr int kGiveUpAfterMs = 300000;
// The first key frame is shown after this pause, so the view does not flash
// the last picture of the previous stream.
inline constexpr int kKeyFrameSettleMs = 200;
// Power-on notices that may restart a picture by themselves after a manual
// play or a key frame; bounds a camera that keeps waking without streaming.
inline constexpr int kAutoPlayBudget = 5;

// The bottom bar slides in and out this fast.
inline constexpr int kBarSlideMs = 300;
// Height of the bottom bar and of its placeholder on the playing page.
inline constexpr int kBottomBarHeight = 80;
// Fixed height of the tile's top bar; the grid sizes tiles with it.
inline constexpr int kTopBarHeight = 30;
// Tile messages stay this long.
inline constexpr int kMessageMs = 3000;
// PIN messages stay a little longer: the user reads them before typing again.
inline constexpr int kPinMessageMs = 5000;
// A buffering overlay still showing when frames flow again goes this late,
// so a short stall does not flicker.
inline constexpr int kOverlayHideAfterFrameMs = 1000;

}  // namespace tiletunables
