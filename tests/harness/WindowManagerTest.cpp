// The window manager the desktop tests start (tests/support/WindowManager.h):
// once it says it is ready, a window the test maps at once is shown. A
// window manager that announces itself before it takes map requests would
// leave such a window unmapped for good, and a desktop test would wait on it
// until its give-up.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include "TestTime.h"
#include "WindowManager.h"
#include "XWindowState.h"

namespace {

// Waits (bounded) for `window` to be mapped on the server.
bool mappedWithin(xcb_connection_t* c, xcb_window_t window, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window;
      free(e);
      if (mapped) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

TEST(WindowManagerStart, AWindowMappedTheMomentItIsReadyIsShown) {
  // The gap is short (a tenth of a second on an idle machine); three starts
  // each map at once.
  for (int round = 0; round < 3; ++round) {
    qivtest::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox did not take over the display";
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c, window);
    xcb_flush(c);
    const bool shown = mappedWithin(c, window, qivtest::giveUp());
    EXPECT_TRUE(shown) << "round " << round << ": the window was never shown; " << qivtest::xWindowState(window);
    xcb_destroy_window(c, window);
    xcb_disconnect(c);
    if (!shown) break;
  }
}

}  // namespace
