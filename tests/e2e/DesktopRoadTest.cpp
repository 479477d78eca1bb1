// The user's road on a desktop with a window manager (openbox), once on a
// plain X server and (QIV_E2E_COMPOSITED=1) once with a compositing manager
// blending windows, walked with the real pointer where the window manager's
// stacking and the pointer's way through the windows decide what the user
// gets: the first-run guide over the dimmed window, the date strip's days,
// the user menu's language row, the Settings window's place and the log-out
// confirmation. Its own executable folder holds its own copy of the guide's
// manifests, so that it runs beside the other walks.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

#include "Compositor.h"
#include "QIVWidgets/DesktopLook.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "Walk.h"
#include "WalkSteps.h"
#include "WindowManager.h"

using namespace walk;

namespace {

bool composited() {
  const char* v = std::getenv("QIV_E2E_COMPOSITED");
  return v && std::string(v) == "1";
}

TEST(DesktopRoad, TheRoadUnderAWindowManager) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  qivtest::WindowManager wm;
  ASSERT_TRUE(wm.ok()) << "openbox did not take over the display";
  std::unique_ptr<Compositor> compositor;
  if (composited()) {
    compositor = std::make_unique<Compositor>();
    ASSERT_TRUE(compositor->started());
    // The program decides at its start whether windows blend: it starts once
    // xcompmgr holds the display's compositing selection.
    ASSERT_TRUE(qivtest::waitUntil(compositingSelectionHeld, 90000))
        << (compositor->running() ? "xcompmgr runs" : "xcompmgr ended");
  }

  qivtest::IsolatedHome home;
  const std::string data = home.home() + "/.local/share/qivora/QIVORACamera";
  qivtest::TempDir dir;
  Launcher cloud(data, dir.path());
  setFolders(dir.path() + "/state", data);
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  const QString phone = QString::fromStdString(cloud.phone), password = QString::fromStdString(cloud.password);
  const bool blend = composited();
  const StartResult a = runChild(dir.file("a.txt"), 600, [&] {
    return runProgram([phone, password, blend] { return desktopRoad(phone, password, blend); }, 1);
  });
  EXPECT_EQ(a.status, 0) << a.text << logTail(data);
  EXPECT_EQ(a.count("ok desk-quit-confirm"), 1) << a.text << logTail(data);
  // A click on each day the strip showed whole played that day.
  int days = 0;
  for (const std::string& line : a.lines)
    if (line.rfind("day played ", 0) == 0) ++days;
  EXPECT_GE(days, 2) << a.text;
  EXPECT_EQ(a.count("ok desk-days"), 1) << a.text;
  EXPECT_EQ(a.count("exit 0"), 1) << a.text;
}

}  // namespace
