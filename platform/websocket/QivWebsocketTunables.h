// Tunables of the websocket layer.
#pragma once

#include <chrono>
#include <cstddef>

namespace qws_tun {
// Largest incoming message kept; a larger one is dropped so a peer cannot grow memory without bound.
constexpr size_t kMaxMessageBytes = 1024 * 1024;
// Largest frame queued for sending; signalling messages are small.
constexpr size_t kMaxSendBytes = 64 * 1024;
// Frames waiting to leave one connection; more means the peer stopped reading.
constexpr size_t kMaxQueuedFrames = 256;
// Connections one multi serves at most; a client has one per stream session.
constexpr unsigned kMaxConnections = 64;
// Redirects followed for one transfer; more means a loop.
constexpr int kMaxRedirects = 5;
// Longest wait for a host-name look-up; past it the transfer fails instead of hanging on a stuck resolver.
constexpr std::chrono::seconds kResolveTimeout{10};
// Longest wait without a perform while connections exist: the library's own
// time-outs (connect, close handshake) are counted in seconds.
constexpr long kServiceTickMs = 1000;
// Wait limit when a descriptor is beyond what fd_set holds (a process with
// very many files): such a connection is served by polling at this pace.
constexpr long kOverflowPollMs = 20;
}  // namespace qws_tun
