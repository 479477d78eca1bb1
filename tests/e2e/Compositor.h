// xcompmgr on a walk's display, and whether it holds the display's
// compositing selection. Header only; the walk links xcb.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestEnv.h"

namespace walk {

namespace {

// xcompmgr on the walk's display, ended with the object or with this process.
class Compositor {
 public:
  Compositor() : pid_(qivtest::startQuietChild({"xcompmgr"})) {}
  ~Compositor() { qivtest::endChild(pid_); }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool started() const { return pid_ > 0; }
  // Whether xcompmgr still runs (it ends at once when it cannot take the
  // display's compositing selection).
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Whether a compositing manager holds the compositing selection of the
// display's default screen, asked over a connection of its own. A program
// learns of a compositing manager that comes after its start only through a
// selection event it may subscribe to just too late; so a program is started
// only once the selection is held.
bool compositingSelectionHeld() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  bool held = false;
  if (!xcb_connection_has_error(c)) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      held = owner && owner->owner != XCB_NONE;
      free(owner);
      free(atom);
    }
  }
  xcb_disconnect(c);
  return held;
}

}  // namespace

}  // namespace walk
