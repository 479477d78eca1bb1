/*
 * Keeps the settings in one process-wide map whose reads and writes all run under one mutex;
 * Setting returns a copy, so a later change or ClearSettings cannot touch the text a caller holds.
 */
#include "common/SdkSettings.h"

#include <map>
#include <mutex>
#include "common/LockCheck.h"

namespace {
// Built on first use, so a static initialiser elsewhere can already set something.
qx::CheckedMutex& settings_mutex() {
  static qx::CheckedMutex m;
  return m;
}
std::map<std::string, std::string>& settings_map() {
  static std::map<std::string, std::string> m;
  return m;
}
}  // namespace

extern "C" void Quex_SetSetting(const char* key, const char* value) {
  if (!key) return;
  std::lock_guard<qx::CheckedMutex> lock(settings_mutex());
  if (value)
    settings_map()[key] = value;
  else
    settings_map().erase(key);
}

namespace qx {
std::string Setting(const std::string& key, const std::string& def) {
  std::lock_guard<qx::CheckedMutex> lock(settings_mutex());
  auto it = settings_map().find(key);
  return it == settings_map().end() ? def : it->second;
}

void ClearSettings() {
  std::lock_guard<qx::CheckedMutex> lock(settings_mutex());
  settings_map().clear();
}
}  // namespace qx
