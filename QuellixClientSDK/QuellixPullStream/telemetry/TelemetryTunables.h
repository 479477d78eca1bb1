// Tunables of the telemetry uploader and the sessions' records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telemetry_tun {
// Records waiting for the uploader: a few minutes of a busy client's records.
// Beyond it new records are dropped, so a dead log service costs bounded memory.
constexpr size_t kMaxQueuedRecords = 64;
// Whole-request limit of one upload: short, so a slow service delays only
// later telemetry, never a stream.
constexpr long kUploadTimeoutMs = 3000;
// Play-information samples are taken at most this often.
constexpr int64_t kPlayInfoIntervalMs = 1000;
// Length of one transport-quality statistics period.
constexpr int64_t kTransQualityPeriodMs = 180000;
// Slices of a statistic: one per this many milliseconds, at most kMaxSlices
// (from kLongPeriodMs on).
constexpr int64_t kSliceMs = 30000;
constexpr int64_t kLongPeriodMs = 300000;
constexpr int kMaxSlices = 10;
// Play-information samples kept per period (one a second, a period is 180 s;
// a late report must not grow them without bound).
constexpr size_t kMaxPlayInfoSamples = 600;
// Relay ping delays reported at most.
constexpr size_t kMaxPingDelays = 10;
}  // namespace telemetry_tun
