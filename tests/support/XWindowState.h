// What the X server holds of a top-level window, told by a test that gave up
// waiting for the window to show: whether it is mapped, who its parent is
// (a window manager's frame or the root), its WM_STATE (1 normal, 3 iconic,
// none when withdrawn), and whether a window
// manager holds the screen. Asked on a connection of its own, so that it
// tells the server's view, not the program's. Header only; the test links
// xcb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowManager.h"

namespace qivtest {

inline std::string xWindowState(uint32_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::string out;
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return "(no connection to the display)";
  }
  static const char* const kMap[] = {"unmapped", "unviewable", "viewable"};
  auto mapState = [&](xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    std::string s = a ? (a->map_state <= 2 ? kMap[a->map_state] : "?") : "gone";
    if (a && a->override_redirect) s += " (override-redirect)";
    free(a);
    return s;
  };
  auto hex = [](uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "0x%x", v);
    return std::string(b);
  };
  out = "window " + hex(window) + ": map state " + mapState(window);
  if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr)) {
    out += ", " + std::to_string(g->width) + "x" + std::to_string(g->height) + " at " + std::to_string(g->x) + "," +
           std::to_string(g->y);
    free(g);
  }
  if (xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
    out += t->parent == t->root ? ", parent the root (not framed)"
                                : ", parent " + hex(t->parent) + " (" + mapState(t->parent) + ")";
    free(t);
  }
  const char name[] = "WM_STATE";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
  xcb_get_property_reply_t* p =
      atom && atom->atom != XCB_NONE
          ? xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 2),
                                   nullptr)
          : nullptr;
  out += ", WM_STATE " + (p && xcb_get_property_value_length(p) >= 4
                              ? std::to_string(*static_cast<const uint32_t*>(xcb_get_property_value(p)))
                              : std::string("none (withdrawn)"));
  free(p);
  free(atom);
  xcb_disconnect(c);
  out += WindowManager::manages() ? "; a window manager holds the screen" : "; no window manager holds the screen";
  out += "; " + WindowManager::processState();
  return out;
}

}  // namespace qivtest
