#pragma once

#include "QIVWidgets/PhotoSnapshot.h"
