#pragma once

struct libvlc_media_player_t;

// Lets a libvlc media player draw into a native window: view is the window id
// the toolkit reports for the widget (an X11 window here). A null view leaves
// the player to open a window of its own.
void qivVlcSetView(libvlc_media_player_t* player, void* view);
