/*
 * Embeds libvlc video output in an existing X11 window.
 */
#include "platform/vlcview/VlcView.h"

#include <vlc/vlc.h>

#include <cstdint>

void qivVlcSetView(libvlc_media_player_t* player, void* view) {
  if (!player || !view) {
    return;
  }
  // The pointer's value is itself the window id, which X11 keeps within 32 bits.
  libvlc_media_player_set_xwindow(player, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(view)));
}
