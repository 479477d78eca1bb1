// Tunables of the picture services.
#pragma once

namespace picture {

// A downloaded event picture is decoded once before it is written; its
// size is bounded so that a header claiming a huge picture cannot make the
// check allocate gigabytes. Camera pictures are at most a few megapixels.
constexpr int kMaxCheckedPixels = 8192 * 8192;

}  // namespace picture
