#include "WalkSteps.h"

namespace walk {

Steps gridStepsA() { return {}; }
Steps gridStepsB() { return {}; }

}  // namespace walk
