// The real pointer of the walk's X server, moved and clicked through the
// server's test extension: the events reach the program as a hand's would,
// through the window manager's stacking and the windows' input regions.
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "WalkSteps.h"

namespace walk {

namespace pointer {

namespace {
xcb_connection_t* connection() {
  static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  return c;
}
xcb_window_t root() {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection()));
  return it.rem ? it.data->root : XCB_NONE;
}
void fake(uint8_t type, uint8_t detail, QPoint at = QPoint()) {
  xcb_test_fake_input(connection(), type, detail, XCB_CURRENT_TIME, root(), static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 0);
  xcb_flush(connection());
}
}  // namespace

// The pointer to a point of the screen, as a hand moves it there.
void moveTo(QPoint global) { fake(XCB_MOTION_NOTIFY, 0, global); }
// A left click where the pointer is.
void click() {
  fake(XCB_BUTTON_PRESS, 1);
  fake(XCB_BUTTON_RELEASE, 1);
}
// Where a widget's point lies on the screen, asked of the X server through
// its window: a window manager that frames a window may leave Qt with a stale
// idea of where the window stands.
QPoint onScreen(const QWidget* w, QPoint local) {
  const QWidget* top = w->window();
  const QPoint inTop = w->mapTo(top, local);
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      connection(),
      xcb_translate_coordinates(connection(), static_cast<xcb_window_t>(top->winId()), root(),
                                static_cast<int16_t>(inTop.x()), static_cast<int16_t>(inTop.y())),
      nullptr);
  const QPoint at = r ? QPoint(r->dst_x, r->dst_y) : w->mapToGlobal(local);
  free(r);
  return at;
}

QPoint centreOf(const QWidget* w) { return onScreen(w, w->rect().center()); }

}  // namespace pointer

}  // namespace walk
