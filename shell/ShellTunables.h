#pragma once

// Tunables of the shell windows, one reason each.
namespace shell_tunables {
// The user menu waits this long after the pointer left before it closes, so
// the pointer can travel from the picture into the menu.
constexpr int kMenuCloseDelayMs = 200;
// Overall limit of one version check; the version document is tiny, so a
// transfer still running after this is a stalled server.
constexpr int kVersionCheckTimeoutMs = 30000;
}  // namespace shell_tunables
