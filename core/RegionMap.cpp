/*
 * Tries four exact codes in turn; "us" or an empty string matches none and ends at the last
 * return.
 */
#include "core/RegionMap.h"

_Stream_RegionTypes regionForAbbreviation(const QString& abbreviation) {
  if (abbreviation == "CN") return Stream_Region_Shanghai;
  if (abbreviation == "US") return Stream_Region_USA;
  if (abbreviation == "DE") return Stream_Region_Germany;
  if (abbreviation == "SG") return Stream_Region_Singapore;
  return Stream_Region_Shanghai;
}
