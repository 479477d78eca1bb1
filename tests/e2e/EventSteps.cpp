#include "WalkSteps.h"

namespace walk {

Steps eventStepsA() { return {}; }

}  // namespace walk
