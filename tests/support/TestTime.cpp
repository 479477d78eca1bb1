/*
 * Turns a requested wait into a give-up time by applying a floor, then the environment's scale,
 * then a cap that fits an int.
 */
#include "TestTime.h"

#include <algorithm>
#include <cstdlib>

namespace qivtest {

namespace {
constexpr int kFloorMs = 30000;  // the least a cross-thread/process wait gives
}

double timeScale() {
  static const double scale = [] {
    const char* v = std::getenv("QIV_TEST_TIME_SCALE");
    if (!v || !*v) return 1.0;
    char* end = nullptr;
    double s = std::strtod(v, &end);
    // Trailing text, zero or a negative number falls back to 1, so "2x" does not scale.
    return (end && *end == '\0' && s > 0) ? s : 1.0;
  }();
  return scale;
}

int giveUpMs(int ms) {
  // With scale 2, 8000 is first raised to 30000 and then gives 60000.
  double scaled = std::max(ms, kFloorMs) * timeScale();
  return scaled > 2e9 ? 2000000000 : static_cast<int>(scaled);
}

std::chrono::milliseconds giveUp(std::chrono::milliseconds ms) {
  return std::chrono::milliseconds(giveUpMs(static_cast<int>(std::min<long long>(ms.count(), 2000000000LL))));
}

}  // namespace qivtest
