#pragma once

#include <QtGlobal>

// Tunables of the shell windows, one reason each.
namespace shell_tunables {
// The user menu waits this long after the pointer left before it closes, so
// the pointer can travel from the picture into the menu.
constexpr int kMenuCloseDelayMs = 200;
// Overall limit of one version check; the version document is tiny, so a
// transfer still running after this is a stalled server.
constexpr int kVersionCheckTimeoutMs = 30000;
// Largest version document read: the real one is a few hundred bytes; a
// reply beyond this is abandoned unread.
constexpr qint64 kMaxVersionDocumentBytes = 1024 * 1024;
}  // namespace shell_tunables

namespace shell_tunables {
// A cached offer of a newer version is put to the user this long after
// start-up, once the window and its loading page are up.
constexpr int kUpdatePromptDelayMs = 5000;
// The first-run guide starts this long after the first camera grid is shown,
// so the grid has been laid out when the guide looks for its controls.
constexpr int kInitCompletedDelayMs = 200;
// The view-mode panel closes this long after a choice or after the pointer
// left the picker, so the pointer can travel from the picker into the panel.
constexpr int kViewModePanelCloseDelayMs = 200;
}  // namespace shell_tunables

namespace shell_tunables {
// Sound formats remembered per stream handle. Handles are never reused, so
// the oldest (lowest) ones are dropped past this many; far more than the
// streams a grid can hold open at once.
constexpr int kMaxAnnouncedFormats = 256;
}  // namespace shell_tunables

namespace shell_tunables {
// Times a guide callout is put by its control again after a window manager
// placed it elsewhere; a manager that keeps overriding is not fought for ever.
constexpr int kMaxGuidePlacementCorrections = 20;
}  // namespace shell_tunables
