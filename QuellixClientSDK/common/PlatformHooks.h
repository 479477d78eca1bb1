// The SDK's log, monotonic clock and settings lent to the platform layers it
// uses (websocket, zankit), so that their lines reach the SDK's log sink and
// one settable clock drives their time-outs.
#pragma once

namespace qx {

// Installs them; called by each SDK part before it first uses a platform
// layer (repeating it changes nothing).
void LendPlatformHooks();

}  // namespace qx
