#include "WalkSteps.h"

namespace walk {

Steps guideStepsA() { return {}; }
Steps guideStepsB() { return {}; }

}  // namespace walk
