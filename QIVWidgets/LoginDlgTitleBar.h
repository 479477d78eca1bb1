#pragma once

#include "QIVWidgets/TitleBar.h"
