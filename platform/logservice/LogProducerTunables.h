// Tunables of the log-service producer.
#pragma once

#include <cstddef>

namespace logservice_tun {
// Whole-request limit of one upload when the caller gives none: telemetry is
// best effort and must never hold its uploader for long.
constexpr long kDefaultTimeoutMs = 5000;
// Connecting alone may take at most this long (within the whole limit).
constexpr long kConnectTimeoutMs = 3000;
// An upload looks at its abort flag this often: closing the uploader waits at most about this long.
constexpr int kAbortCheckMs = 50;
// Bytes of an error reply kept for the error text; the rest is read and dropped.
constexpr size_t kMaxErrorBodyBytes = 256;
// Largest uncompressed log group we serialise: the service refuses bigger
// bodies anyway, and a runaway record must not grow without bound.
constexpr size_t kMaxRawGroupBytes = 3 * 1024 * 1024;
}  // namespace logservice_tun
