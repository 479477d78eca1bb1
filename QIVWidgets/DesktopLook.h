#pragma once

#include <QRegion>

class QWidget;

// Frameless windows with see-through parts (rounded corners, arrows, labels
// laid over another window) only look right where the desktop blends a
// window's transparent pixels with what lies beneath. An X11 desktop does that
// only while a compositing manager runs; elsewhere such pixels come out black.
namespace desktop_look {

// True while windows' transparent pixels are blended: on X11 while a
// compositing manager runs, on every other platform always.
bool windowsBlend();

// Makes `window` (a top-level window) see-through where it paints nothing when
// the desktop blends windows; otherwise the window stays opaque (it paints its
// own background) and `shape`, when not empty, becomes its outline.
void makeSeeThrough(QWidget* window, const QRegion& shape = QRegion());

// The region of a rounded rectangle, for outlines of opaque windows.
QRegion roundedRegion(const QRect& rect, int radius);

}  // namespace desktop_look
