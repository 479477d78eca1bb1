#pragma once

// Timings and limits of the camera sessions, the camera list and the
// memory-card timeline, each with its reason.
namespace sessiontunables {

// Camera list refresh: often enough that a camera added on the phone shows up
// within half a minute, rare enough not to load the account service.
inline constexpr int kListRefreshMs = 30000;
// Immediate repeats of a failed first device-list request before the main
// window shows its error page.
inline constexpr int kListFirstLoadRepeats = 3;

// Memory-card timeline refresh: recordings grow slowly; a pass makes up to
// 62 device queries, so it must not run often.
inline constexpr int kTimelineRefreshMs = 90000;
// Tries per month of the day-flag query (the camera answers busy at times).
inline constexpr int kTimelineMonthTries = 3;
// A month's flag string must cover 31 days to be trusted.
inline constexpr int kTimelineFlagDays = 31;
// Record kind and page size of a day's record query, as the camera expects.
inline constexpr int kTimelineRecordType = 2;
inline constexpr int kTimelineQuerySize = 100;
// Answer code of a day query that the camera asks to be repeated once.
inline constexpr int kTimelineRetryCode = 6205;
// Failed timeline starts retried after one play request.
inline constexpr int kTimelineStartRetries = 2;

// Play statistics are reported about once a second.
inline constexpr int kPlayInfoIntervalMs = 1000;
// No picture for this long: the tile shows buffering, then gives up.
inline constexpr int kBufferingMs = 3000;
inline constexpr int kTimedOutMs = 300000;
// Failures of streams no driver holds yet, kept while one stream open is under
// way (a new stream may fail before its driver holds its handle): besides the
// new stream's own one or two, only the failures of other cameras' new
// streams or event clips raised during the same open land there, which are
// few; the bound only keeps a flood of them from growing the list.
inline constexpr int kOpenFailuresKept = 16;
// Every this-many shown pictures the view is grabbed for the tile's preview.
inline constexpr int kRenderGrabEvery = 100;
// Answer buffer of a thing-property or thing-service call (one byte for the
// terminator is not handed to the SDK).
inline constexpr int kThingReplyBytes = 4096;

}  // namespace sessiontunables
