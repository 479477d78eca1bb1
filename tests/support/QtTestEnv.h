#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace qivtest {
// Gives the process a fresh HOME/XDG folder (before QApplication exists) and
// the offscreen platform unless one was chosen.
void prepareQtTestEnvironment();
// The user data folder Qt computes for QIVORACamera/qivora.
QString userDataDir();
// Spins the event loop until pred() or timeout; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);
}  // namespace qivtest
