#pragma once

class QWidget;

namespace qivwindow {
// Minimises a frameless top-level window. Where the window system would
// refuse to minimise a frameless window the hint is dropped first; on X11 the
// hint stays (dropping it re-creates the window with a frame nothing removes).
void minimizeFramelessWindow(QWidget* window);
}  // namespace qivwindow
