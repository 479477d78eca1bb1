#pragma once

#include <QString>

#include "QuellixPullStream/Quex_Stream.h"

// SDK region for a gateway record's two-letter abbreviation (exact,
// case-sensitive); anything unknown is the Shanghai region.
_Stream_RegionTypes regionForAbbreviation(const QString& abbreviation);
