// Tunables of the cloud API client.
#pragma once

#include <cstddef>

namespace geturl {
// Total time of one gateway round trip; the caller's thread blocks that long at most.
constexpr long kRequestTimeoutMs = 20000;
// Largest answer body kept; a bigger one is a broken or hostile peer.
constexpr size_t kMaxReplyBytes = 16u * 1024u * 1024u;
// Length of nonces and envelope ids: what the gateway expects.
constexpr int kNonceChars = 32;
// Device lists come in pages of this size, up to this many pages (1024 entries).
constexpr int kDevicePageSize = 16;
constexpr int kDeviceMaxPages = 64;
// Cloud recordings and events: pages of 100, ten pages fill the 512-entry record.
constexpr int kListPageSize = 100;
constexpr int kListMaxPages = 10;
// The memory-card list asks for at most this many spans in one query.
constexpr int kCardQueryMax = 128;
// Answer buffer of the memory-card list.
constexpr int kCardAnswerBytes = 131072;
}  // namespace geturl
