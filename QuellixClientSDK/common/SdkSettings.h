// Deployment settings of the SDK (gateway hosts, CA bundle, ...), set by the
// program at start-up from its deployment file and by tests directly.
#pragma once

#include <string>

extern "C" {
// Sets (or, with a null value, removes) one setting. Thread-safe.
void Quex_SetSetting(const char* key, const char* value);
}

namespace qx {
// The setting's value, or def when it is not set.
std::string Setting(const std::string& key, const std::string& def = std::string());
void ClearSettings();
}  // namespace qx
