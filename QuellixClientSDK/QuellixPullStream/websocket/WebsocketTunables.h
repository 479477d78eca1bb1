// Tunables of the signalling websockets.
#pragma once

#include <cstddef>

namespace ws_tun {
// Largest signalling message sent; the camera side reads no more in one message.
constexpr size_t kMaxMessageBytes = 4096;
// Messages one client keeps while it cannot send; a session's signalling needs a few dozen.
constexpr size_t kMaxQueuedMessages = 256;
// Pace of one client's sending: at most one queued message per this many
// milliseconds (the camera side reads signalling at that pace). Also the beat
// of a manager that could not make its wake-up descriptor.
constexpr unsigned kHeartBeatIntervalMs = 20;
}  // namespace ws_tun
