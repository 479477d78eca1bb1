// The step groups of the end-to-end walk, one file each. Start A runs every
// group's A steps in the order MainRoadTest.cpp gives; start B (the restored
// session) runs the B steps, which check what start A left behind.
#pragma once

#include <QPoint>

#include "Walk.h"

namespace walk {

Steps guideStepsA();  // GuideSteps.cpp: the first-start guide
// The same, closed by clicks of the real pointer when `realPointer`.
Steps guideStepsA(bool realPointer);
Steps guideStepsB();
Step guideDismissed();  // closes the guide when its group is not walked
Steps gridStepsA();  // GridSteps.cpp: rooms, view modes, pages, tile pages
Steps gridStepsEndA();  // the room and view mode start A leaves behind
Steps gridStepsB();
Steps liveStepsA();  // LiveSteps.cpp: sound, quality, pan-tilt, full screen, zoom
Steps liveStepsB();
Steps cardStepsA();   // CardSteps.cpp: memory-card playback on the timeline
Steps eventStepsA();  // EventSteps.cpp: event history of both families
Steps menuStepsA();   // MenuSteps.cpp: the user menu (language, files, about)
Step menuLook();      // the menu as the screen shows it (the first of menuStepsA)
Steps menuStepsB();
// DesktopSteps.cpp: the road under a window manager, with the real pointer.
Steps desktopRoad(const QString& phone, const QString& password, bool composited);
namespace pointer {
void moveTo(QPoint global);
void click();
QPoint centreOf(const QWidget* w);
QPoint onScreen(const QWidget* w, QPoint local);
}  // namespace pointer

}  // namespace walk
