#pragma once

namespace widgettunables {

// PaletteSharingStyle: distinct colour sets it stands one palette for. A
// window's style sheets make a handful (a colour of text, a transparent
// background); the program's windows together a few dozen. Past this many,
// a further set is drawn with its own palette, as without the sharing.
constexpr int kSharedPalettesKept = 64;

// PaletteSharingStyle: palettes it remembers by their cache key, so that a
// widget painted again is not compared colour by colour each time. Every
// style-sheeted widget made gets a palette of a key of its own; the memory
// is emptied when full (a few hundred widgets later) and fills again from
// what is painted.
constexpr int kPaletteKeysRemembered = 512;

}  // namespace widgettunables
