#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace qivtest {
// Saves widget->grab() as <QIV_SCREENSHOT_DIR>/<name>.png for a person to
// look at; returns false when the folder is not set or the file not written.
bool saveScreenshot(QWidget* widget, const QString& name);
// The same for a picture taken some other way (a GL framebuffer, the screen).
bool saveScreenshot(const QImage& img, const QString& name);
// widget->grab() as an image, saved as above when the folder is set: the
// picture the test then checks is the one a person sees in the file.
QImage shoot(QWidget* widget, const QString& name);

// Checks on what a screenshot shows. A null rectangle means the whole image.
// The rectangle of `child` in the coordinates of `root`'s picture (scaled by
// the picture's device pixel ratio).
QRect areaOf(const QWidget* root, const QWidget* child, const QImage& img);
// The region holds more than one colour: something is drawn there, not a
// flat fill (blank page, black view).
::testing::AssertionResult notUniform(const QImage& img, const QRect& area = QRect());
// The pixel at `at` is within `tolerance` (per channel) of `colour`.
::testing::AssertionResult colourNear(const QImage& img, const QPoint& at, const QColor& colour, int tolerance = 40);
// Some pixel of the region is within `tolerance` of `colour`.
::testing::AssertionResult hasColour(const QImage& img, const QRect& area, const QColor& colour, int tolerance = 40);
// The two pictures differ in the region (by more than `tolerance` per
// channel in at least `minPixels` pixels).
::testing::AssertionResult differIn(const QImage& a, const QImage& b, const QRect& area = QRect(), int minPixels = 20,
                                    int tolerance = 24);
// How many pixels of the region are within `tolerance` (per channel) of `colour`.
int pixelsNear(const QImage& img, const QRect& area, const QColor& colour, int tolerance = 24);

// Button pictures: a widget drawn over black without its window background,
// the normal-state slice of one of the program's button pictures (the left
// part of a strip, the states 64 px apart) as a button of `size` shows it,
// and how many pixels of two pictures of one size differ clearly in grey
// (pictures of different sizes count as entirely apart).
QImage drawnOnBlack(QWidget* w);
QImage buttonPicture(const QString& file, const QSize& size);
int pixelsApart(const QImage& a, const QImage& b);
}  // namespace qivtest
