// Tunables of the stream module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stream_tun {
// Module-thread pass without an MQTT channel: nothing to drive, ten passes a second are enough.
constexpr unsigned kMqttIdleSleepMs = 100;
// Pause after each MQTT beat: lets InitMqtt and Exit take the MQTT mutex between two beats.
constexpr unsigned kMqttBeatGapMs = 1;
// The websocket thread drives every signalling socket this often.
constexpr unsigned kWebsocketBeatMs = 20;
// Age at which the IoT session is refreshed before credentials are handed out
// (the session the cloud gives lasts about 20 hours).
constexpr int64_t kTokenRefreshAgeMs = 71000001;
// The log-service token is renewed when it expires within this many seconds.
constexpr int64_t kZrkRenewAheadS = 600;
// A log-service token that expires sooner than this is taken as lasting kZrkShortExtendS.
constexpr int64_t kZrkMinLifeS = 60;
constexpr int64_t kZrkShortExtendS = 660;
// Idle-session sweep: how often at most, and how long a pre-connection may
// stay stopped before it is closed (a user who comes back within five
// minutes still finds it connected).
constexpr int64_t kIdleSweepIntervalMs = 20000;
constexpr int64_t kIdleSessionMs = 300000;
// MQTT events held while the MQTT mutex is held; the device library keeps at most as many messages.
constexpr size_t kMaxHeldEvents = 512;
// Longest signalling address kept in a peer-to-peer configuration (its field holds 255 characters).
constexpr size_t kSignalUrlMax = 255;
}  // namespace stream_tun
