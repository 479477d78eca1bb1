#pragma once

#include "QIVWidgets/Controls.h"
