/*
 * Gives the platform host a log sink, a clock and a settings lookup that lead to the SDK's own.
 */
#include "common/PlatformHooks.h"

#include <cstring>
#include <string>

#include "PlatformHost.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace qx {
namespace {

// The layers' lines under the module tags they have always carried.
void PlatformLine(int level, const char* tag, const char* line) {
  // Two layer tags map to SDK module tags; other tags pass through unchanged.
  const char* module = std::strcmp(tag, "websocket") == 0 ? ZAN_TAG_GETURL
                       : std::strcmp(tag, "mqtt") == 0    ? ZAN_TAG_PULLSTREAM
                                                          : tag;
  // The line is an argument of "%s", so a percent sign in it is not read as a format.
  ZanLog(static_cast<LogLevel>(level), module, "%s", line);
}

std::string PlatformSetting(const std::string& key) { return Setting(key); }

}  // namespace

void LendPlatformHooks() {
  qhost::SetLogSink(&PlatformLine);
  qhost::SetMonoClock(&get_mono_time);
  qhost::SetSettingSource(&PlatformSetting);
}

}  // namespace qx
