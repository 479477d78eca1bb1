#pragma once

#include "QIVWidgets/MMessageBox.h"
