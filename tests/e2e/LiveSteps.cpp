#include "WalkSteps.h"

namespace walk {

Steps liveStepsA() { return {}; }
Steps liveStepsB() { return {}; }

}  // namespace walk
