// The first start's see-through windows on a desktop that blends them: the
// walk of MainRoadTest.cpp runs on a plain X server (no compositing manager);
// this one runs the real program on an X server whose windows a compositing
// manager (xcompmgr) blends, signs in, and checks on the screen what the
// first-run guide and the user menu show there; then quits. Its own
// executable folder holds its own copy of the guide's manifests, so that it
// runs beside the main walk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "QIVWidgets/DesktopLook.h"
#include "QtTestEnv.h"
#include "TestEnv.h"
#include "Compositor.h"
#include "Walk.h"
#include "WalkSteps.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"

using namespace walk;

namespace {

Steps composited(const QString& phone, const QString& password) {
  Steps s = signInSteps(phone, password);
  s.push_back({"blending", 5000,
               [](QString& why) {
                 why = "the program sees no compositing manager";
                 return desktop_look::windowsBlend();
               },
               {}});
  for (Step& step : guideStepsA()) s.push_back(std::move(step));
  s.push_back(menuLook());
  s.push_back(quitClicked());
  s.push_back(confirmBox("quit-confirm", "Are you sure to close app?"));
  return s;
}

TEST(CompositedRoad, GuideAndUserMenuOnABlendingDesktop) {
  OwnDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  Compositor compositor;
  ASSERT_TRUE(compositor.started());
  // The program decides at its start whether windows blend: it starts once
  // xcompmgr holds the display's compositing selection (a loaded 2-core
  // machine may keep it from taking the display for a good while), and a
  // fresh process sees it.
  ASSERT_TRUE(qivtest::waitUntil(compositingSelectionHeld, 90000))
      << (compositor.running() ? "xcompmgr runs" : "xcompmgr ended");
  qivtest::TempDir probeDir;
  const StartResult probe = runChild(probeDir.file("probe.txt"), 150, [] {
    int argc = 1;
    static char arg0[] = "probe";
    static char* argv[] = {arg0, nullptr};
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    const bool blends = qivtest::waitUntil([] { return desktop_look::windowsBlend(); }, 90000);
    report(blends ? "blends" : "no compositing manager");
    return 0;
  });
  ASSERT_EQ(probe.count("blends"), 1) << probe.text << (compositor.running() ? "xcompmgr runs" : "xcompmgr ended");

  qivtest::IsolatedHome home;
  const std::string data = home.home() + "/.local/share/qivora/QIVORACamera";
  qivtest::TempDir dir;
  Launcher cloud(data, dir.path());
  setFolders(dir.path() + "/state", data);
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  const QString phone = QString::fromStdString(cloud.phone), password = QString::fromStdString(cloud.password);
  const StartResult a = runChild(dir.file("a.txt"), 300, [&] {
    return runProgram([phone, password] { return composited(phone, password); }, 1);
  });
  EXPECT_EQ(a.status, 0) << a.text << logTail(data);
  EXPECT_EQ(a.count("ok menu-look"), 1) << a.text << logTail(data);
  EXPECT_EQ(a.count("ok quit-confirm"), 1) << a.text << logTail(data);
  EXPECT_EQ(a.count("exit 0"), 1) << a.text;
}

}  // namespace
