#include "WalkSteps.h"

namespace walk {

Steps cardStepsA() { return {}; }

}  // namespace walk
