// Tunables of the relay client, one reason each.
#pragma once

#include <stdint.h>

namespace rtmp_tune {
// A send blocked this long means the relay stopped reading: the connection is dropped.
constexpr int kSendTimeoutSec = 3;
// Connect and receive time-out until the session sets its own.
constexpr int kDefaultTimeoutSec = 30;
// The relay's private mode presets this chunk size both ways to save the negotiation.
constexpr int kPrivateChunkSize = 60000;
// Size of C1/S1/S2 in the handshake.
constexpr int kHandshakeSize = 1536;
// Room for one client command (connect with its properties is the largest).
constexpr int kCommandBufSize = 4096;
// Per-chunk-stream tables grow in steps of this much beyond the id seen.
constexpr int kChannelGrowth = 10;
// Bytes that unfinished incoming messages may hold across all chunk streams:
// twice the largest message the header can announce, far above any picture
// a camera sends; past it the relay is misbehaving and is dropped.
constexpr int64_t kMaxHeldBytesIn = 32 * 1024 * 1024;
// The body of an incoming message grows as its bytes arrive, never at once to
// the size its header announces: it starts at most this large, at least
// doubles when it grows, and a chunk is read in pieces of this much, so a
// peer that announces 16 MB and sends little costs little.
constexpr uint32_t kBodyReadStep = 64 * 1024;
// A finished message's body is kept for the connection's next message when its
// capacity is at most this: a 4K camera's key frame fits, while one odd larger
// message does not keep its memory for the life of the connection.
constexpr uint32_t kMaxSpareBodyIn = 1024 * 1024;
// Chunk streams that may hold an unfinished message at once; servers use a
// handful.
constexpr int kMaxHeldStreamsIn = 64;
// AMF0 values nested deeper than this are refused: the relay's go two deep,
// and the decoder recurses once per level.
constexpr int kMaxAmfDepth = 32;
// Chunk stream ids above this cannot be written in a 3-byte basic header.
constexpr int kMaxChannelId = 65599;
}  // namespace rtmp_tune
