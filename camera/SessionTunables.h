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
// Failures and play-completes of streams no driver holds yet, kept while one
// stream open is under way (a new stream may end before its driver holds its
// handle), per handle. A stream raises one or two such events before it is
// taken; the bound keeps a flood of one stream's (an event clip's decode
// errors) from growing its list.
inline constexpr int kOpenEventsKept = 16;
// Streams whose events one open keeps: far more than the program has open at
// once (nine tiles, their pre-connections, an event clip), so that an open's
// own stream always finds room; the bound only keeps the map finite.
inline constexpr int kOpenEventHandlesKept = 256;
// Every this-many shown pictures the view is grabbed for the tile's preview.
inline constexpr int kRenderGrabEvery = 100;
// Answer buffer of a thing-property or thing-service call (one byte for the
// terminator is not handed to the SDK).
inline constexpr int kThingReplyBytes = 4096;

}  // namespace sessiontunables
