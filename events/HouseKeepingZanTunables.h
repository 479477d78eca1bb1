#pragma once

// Tunables of the platform-family event dialog and its workers.
namespace HouseKeepingZanTunables {

// The record query asks for this many records a page; the SDK pages on its
// own and the field is passed through as the cloud expects it.
constexpr int kRecordQuerySize = 100;
// Record type of the cloud-record query: every kind of recording of the day.
constexpr int kEventVideoRecordType = 99;
// The play-address buffer handed to the SDK: addresses carry long signed
// queries, 2 KiB holds every one the cloud gives.
constexpr int kVodUrlBytes = 2048;
// Entries one SDK picture-download record holds; longer lists go in further calls.
constexpr int kPicturesPerCall = 100;
// The SDK's text fields are 256 bytes with their NUL.
constexpr int kPicFieldMax = 255;
// The month flag field: at most 31 days, the 32nd byte is the NUL.
constexpr int kMonthFlagsMax = 31;

// A row shows its event's picture at the list's icon size (16:9, as the
// cameras' pictures are); the row keeps it at that size only.
constexpr int kRowPictureWidth = 128;
constexpr int kRowPictureHeight = 72;
// Each thumbnail request is bounded: a slow storage never holds a row back longer.
constexpr int kPictureTimeoutMs = 30000;
// The video pane draws at most one frame per tick; 40 frames a second is
// above every camera's rate.
constexpr int kRenderIntervalMs = 25;
// Today's events load this long after construction, once the dialog shows.
constexpr int kFirstLoadDelayMs = 50;
// Tips of the loading dialog stay this long.
constexpr int kTipMs = 1000;
// Stream events kept while an open has not answered (the newest): a stream
// raises a handful before its first picture (first frames, size, codec, an
// error).
constexpr int kEarlyHlsEventsKept = 16;
// Play errors stay this long.
constexpr int kPlayErrorMs = 3000;
// Worker B closes the stream meanwhile (a close is one SDK call).
constexpr int kCloseWaitMs = 200;
// After the end of a video: the stream's last events settle before and after its close.
constexpr int kVodEndSettleMs = 50;
// A day change: the running video's close reaches worker B before the new query.
constexpr int kDayChangeWaitMs = 200;

}  // namespace HouseKeepingZanTunables
