// A window manager (openbox) on the test's own X server, started for a test
// that walks windows the way a desktop shows them: it places, stacks and
// focuses windows, where a bare X server only maps them. Header only; the
// test links xcb.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "TestEnv.h"
#include "TestTime.h"

namespace qivtest {

class WindowManager {
 public:
  // Starts openbox on DISPLAY and waits (bounded) until it manages the
  // screen; ok() tells whether it does.
  WindowManager() {
    pid_ = startQuietChild({"openbox", "--sm-disable"});
    running() = pid_;
    const auto deadline = std::chrono::steady_clock::now() + giveUp();
    while (std::chrono::steady_clock::now() < deadline) {
      if (manages()) {
        ok_ = true;
        return;
      }
      if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
  }
  ~WindowManager() {
    running() = -1;
    endChild(pid_);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool ok() const { return ok_; }

  // Whether a window manager holds the screen: the root window names its
  // check window, and that window names itself (the EWMH handshake).
  static bool manages() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    bool held = false;
    if (!xcb_connection_has_error(c)) {
      const xcb_setup_t* setup = xcb_get_setup(c);
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
      for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
      const char name[] = "_NET_SUPPORTING_WM_CHECK";
      xcb_intern_atom_reply_t* atom =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
      if (atom && atom->atom != XCB_NONE && it.rem) {
        const xcb_window_t check = windowProperty(c, it.data->root, atom->atom);
        held = check != XCB_NONE && windowProperty(c, check, atom->atom) == check;
      }
      free(atom);
    }
    xcb_disconnect(c);
    return held;
  }

  // What the window manager this program started is doing, as the kernel
  // has it: its process state and where it waits, or how it ended (it is
  // not reaped here); and the end of its own log.
  static std::string processState() {
    const pid_t pid = running();
    if (pid <= 0) return "no window manager started by this program";
    std::string out = "openbox (pid " + std::to_string(pid) + ")";
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return out + " is gone";
    const auto close = line.rfind(')');
    const std::string state = close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2, 1) : "?";
    out += " state " + state;
    siginfo_t info{};
    if (state == "Z" && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      out += info.si_code == CLD_EXITED ? ", exited with status " + std::to_string(info.si_status)
                                        : ", ended by signal " + std::to_string(info.si_status);
    } else {
      std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
      std::string where;
      if (std::getline(wchan, where) && !where.empty()) out += ", waiting in " + where;
    }
    // openbox writes its messages to $XDG_CACHE_HOME/openbox/openbox.log.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::ifstream log(std::string(cache && *cache ? cache : ".") + "/openbox/openbox.log");
    std::string tail, l;
    while (std::getline(log, l)) tail = tail.size() > 600 ? l : tail + (tail.empty() ? "" : " | ") + l;
    if (!tail.empty()) out += "; its log: " + tail;
    return out;
  }

 private:
  static pid_t& running() {
    static pid_t pid = -1;
    return pid;
  }
  static xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t out = XCB_NONE;
    if (r && xcb_get_property_value_length(r) == 4)
      std::memcpy(&out, xcb_get_property_value(r), sizeof(out));
    free(r);
    return out;
  }

  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace qivtest
