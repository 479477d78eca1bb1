#pragma once

// Tunables of the developer windows.
namespace devtunables {

// Overall bound of one request of the developer sign-in: the gateway either
// answers within it or the sign-in reports a transport error.
constexpr int kHttpTimeoutMs = 30000;
// Largest reply body read; sign-in answers are a few hundred bytes.
constexpr int kHttpMaxBody = 1 << 20;
// The console's tick: pictures are handed to the views and statistics
// refreshed at this rate.
constexpr int kConsoleTickMs = 10;
// Statistics of the hovered live window are refreshed at most this often.
constexpr int kStatsIntervalMs = 500;
// Play positions of the playback windows are polled this often.
constexpr int kPositionPollMs = 2000;

}  // namespace devtunables
