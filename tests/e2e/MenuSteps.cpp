#include "WalkSteps.h"

namespace walk {

Steps menuStepsA() { return {}; }
Steps menuStepsB() { return {}; }

}  // namespace walk
