// A window manager (openbox) on the test's own X server, started for a test
// that walks windows the way a desktop shows them: it places, stacks and
// focuses windows, where a bare X server only maps them. Header only; the
// test links xcb.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "TestTime.h"

namespace qivtest {

class WindowManager {
 public:
  // Starts openbox on DISPLAY and waits (bounded) until it manages the
  // screen and shows windows mapped from then on; ok() tells whether it does.
  WindowManager() {
    pid_ = startQuietChild({"openbox", "--sm-disable"});
    running() = pid_;
    const auto deadline = std::chrono::steady_clock::now() + giveUp();
    while (std::chrono::steady_clock::now() < deadline) {
      if (manages()) break;
      if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    // openbox names itself on the root before it takes map requests: a
    // window mapped in between is never managed, so never shown. Probe
    // windows are mapped until one is shown.
    ok_ = probeShown(deadline);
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
  // Maps a small probe window, and another one each second (times the
  // tests' scale) that none has been shown, since a map request may have
  // been lost; true once the window manager has shown one, false at
  // `deadline`. The probes are gone when this returns.
  static bool probeShown(std::chrono::steady_clock::time_point deadline) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto every = std::chrono::milliseconds(static_cast<long long>(1000 * timeScale()));
    std::vector<xcb_window_t> probes;
    auto next = std::chrono::steady_clock::now();
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    bool shown = false;
    while (!shown && !xcb_connection_has_error(c)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (now >= next) {
        const xcb_window_t probe = xcb_generate_id(c);
        const uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, probe);
        xcb_flush(c);
        probes.push_back(probe);
        next = now + every;
      }
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) shown = true;
        free(e);
      }
      if (shown) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, deadline) - std::chrono::steady_clock::now());
      poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0) + 1));
    }
    for (const xcb_window_t probe : probes) xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return shown;
  }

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
