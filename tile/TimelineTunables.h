#pragma once

// Tunables of the memory-card timeline widgets.
namespace timeline {
// The ruler reports a chosen instant only after the user stopped moving it
// this long, so a burst of steps or a drag costs one playback request.
constexpr int kNotifyDelayMs = 500;
// One click on a step button moves the ruler by five minutes, one tick.
constexpr int kStepSeconds = 300;
// Ticks every five local minutes; labels every half hour.
constexpr int kTickSeconds = 300;
// Zoom limits in seconds per pixel: finer is useless, coarser unreadable.
constexpr int kMinTimesPixel = 1;
constexpr int kMaxTimesPixel = 30;
constexpr int kDefaultTimesPixel = 5;
}  // namespace timeline
