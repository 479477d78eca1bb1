#pragma once

// Timings of the vendor-cloud event dialog.
namespace QivoraEventTunables {
// First load after construction: the dialog's own event loop runs by then,
// so the modal loading dialog opens over a visible window.
constexpr int kFirstLoadMs = 10;
// Pauses on the GUI thread that give the player a moment to wind down.
constexpr int kDayChangePauseMs = 100;
constexpr int kClosePauseMs = 200;
constexpr int kSeekPauseMs = 50;
// A failure code shows this long in the message label, and a moment in red
// in the loading dialog before it closes.
constexpr int kMessageShowMs = 3000;
constexpr int kFailureTipMs = 10;
// After the last segment of a save the loading dialog stays a little while.
constexpr int kSaveTipHideMs = 500;
// Joining segments copies streams without re-encoding: a few seconds of
// camera video take well under a second; a join still running after this
// long is stuck and is killed.
constexpr int kJoinStartMs = 30000;
constexpr int kJoinFinishMs = 30000;
// A row shows its event's picture at the list's icon size (16:9, as the
// cameras' pictures are); the row keeps it at that size only.
constexpr int kRowPictureWidth = 128;
constexpr int kRowPictureHeight = 72;
// Events asked for per day query and page.
constexpr int kPageSize = 20;
// Paging starts when the scroll position is this close to the listed count.
constexpr int kPagingDistance = 20;
}  // namespace QivoraEventTunables
