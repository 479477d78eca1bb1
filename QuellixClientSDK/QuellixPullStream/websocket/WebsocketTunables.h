// Tunables of the signalling websockets.
#pragma once

#include <cstddef>

namespace ws_tun {
// Largest signalling message sent; the camera side reads no more in one message.
constexpr size_t kMaxMessageBytes = 4096;
// Messages one client keeps while it cannot send; a session's signalling needs a few dozen.
constexpr size_t kMaxQueuedMessages = 256;
// Pause between two beats of the websocket thread.
constexpr unsigned kHeartBeatIntervalMs = 20;
}  // namespace ws_tun
