#pragma once

#include "QIVWidgets/ImagesLabel.h"
