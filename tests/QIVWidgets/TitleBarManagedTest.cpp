// The main window's title bar under a window manager (openbox) on an X
// server of the test's own: it follows the window's state whoever changed it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QIVWidgets/TitleBar.h"
#include "QtTestEnv.h"
#include "TestTime.h"
#include "WindowManager.h"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  free(r);
  return a;
}

// Asks the window manager to maximise `window` the way a pager or the
// window menu does: a _NET_WM_STATE message to the root window, over a
// connection of its own.
bool maximiseByTheWindowManager(xcb_window_t window) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof(ev));
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = atom(c, "_NET_WM_STATE");
  ev.data.data32[0] = 1;  // add
  ev.data.data32[1] = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
  ev.data.data32[2] = atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
  ev.data.data32[3] = 2;  // from a pager
  xcb_send_event(c, 0, it.data->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  const bool sent = xcb_flush(c) > 0;
  xcb_disconnect(c);
  return sent;
}

TEST(TitleBarManaged, RestoresWhatTheWindowManagerMaximised) {
  qivtest::WindowManager wm;
  ASSERT_TRUE(wm.ok()) << "openbox did not take over the display";
  // Flagged as the main window is.
  QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
  const QRect start(100, 80, 800, 500);
  window.setGeometry(start);
  auto* bar = new TitleBar(&window, &window);
  bar->setGeometry(0, 0, 800, 88);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, qivtest::giveUpMs()));
  // waitUntil scales its bound itself: 0 gives the give-up time once (a
  // bound passed as giveUpMs() would be scaled twice, 270 s at scale 3, and
  // the two waits a broken bar fails would outlast ctest's time-out). Two
  // give-ups, 60 s times the scale, stay within half of that time-out
  // (TIMEOUT 120 times the scale), so a red run ends by its own checks.
  ASSERT_TRUE(qivtest::waitUntil([&] { return window.geometry() == start; }, 0))
      << "placed at " << window.geometry().x() << "," << window.geometry().y();
  auto* max = bar->findChild<QPushButton*>("max_btn_");
  auto* restore = bar->findChild<QPushButton*>("restore_btn_");
  ASSERT_TRUE(max && restore);

  // Asked again every second until it is maximised: openbox drops a state
  // message that reaches it while it is still settling a window it has just
  // mapped (seen on a starved machine: the window managed, maximising
  // allowed, the message never acted on).
  const QSize full = window.screen()->availableGeometry().size();
  int asked = 0;
  const auto until = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (window.size() != full && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(maximiseByTheWindowManager(static_cast<xcb_window_t>(window.winId())));
    ++asked;
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (window.size() != full && std::chrono::steady_clock::now() < next)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(window.size(), full) << "not maximised after " << asked << " requests: " << window.width() << "x"
                                 << window.height();
  std::printf("maximised by the window manager after %d request(s)\n", asked);
  EXPECT_TRUE(qivtest::waitUntil([&] { return !restore->isHidden() && max->isHidden(); }, 0))
      << "the bar shows the maximise button of a maximised window";
  EXPECT_TRUE(bar->isMaximizedState());

  // Restored from the bar as a person does: with the button it shows.
  if (restore->isHidden()) max->click();
  restore->click();
  EXPECT_TRUE(qivtest::waitUntil([&] { return window.size() == start.size(); }, 0))
      << "restored to " << window.width() << "x" << window.height();
  EXPECT_FALSE(max->isHidden());
  EXPECT_TRUE(restore->isHidden());
  EXPECT_FALSE(bar->isMaximizedState());
}

}  // namespace
