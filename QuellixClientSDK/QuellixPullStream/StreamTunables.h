// Tunables of the stream module.
#pragma once

namespace stream_tun {
// Module-thread pass without an MQTT channel: nothing to drive, ten passes a second are enough.
constexpr unsigned kMqttIdleSleepMs = 100;
// Pause after each MQTT beat: lets InitMqtt and Exit take the MQTT mutex between two beats.
constexpr unsigned kMqttBeatGapMs = 1;
}  // namespace stream_tun
