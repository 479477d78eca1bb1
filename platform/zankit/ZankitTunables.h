// Tunables of the device library's MQTT connection.
#pragma once

#include <cstddef>

namespace zk_tun {
// Broker port when the settings name none: MQTT over TLS.
constexpr int kDefaultPort = 8883;
// Keep-alive interval asked of the broker; Yield runs every pass of the module thread.
constexpr int kKeepAliveSeconds = 60;
// Longest wait for the broker's answer to a connect or a subscription.
constexpr int kAnswerWaitMs = 10000;
// First pause before reconnecting after a broker loss; it doubles per failure.
constexpr int kReconnectFirstMs = 500;
// Longest pause between reconnection attempts.
constexpr int kReconnectMaxMs = 30000;
// While a reconnect attempt runs, a yield looks at its outcome this often.
constexpr int kReconnectPollMs = 5;
// Longest sleep of a caller between two yields while connected: the
// keep-alive ping leaves at most this late (the broker waits one and a half
// keep-alive intervals before it gives up on the client).
constexpr int kIdleLookMs = 5000;
// Longest sleep of a caller while the connection is down and the next
// attempt waits: the SDK clock the back-off is timed by can be stepped
// without waking anyone (a settable test clock); a step is noticed within this.
constexpr int kClockLookMs = 100;
// Longest wait of a quit for a reconnect attempt inside the library's
// connect (its second look-up of a name just resolved, its TLS set-up, both
// normally a matter of milliseconds) before the crypto library's clean-up.
constexpr int kExitSetupWaitMs = 2000;
// Messages kept between two yields; more means the consumer stalled.
constexpr size_t kMaxPendingMessages = 512;
// Largest message payload taken: device messages and signalling are a few
// kilobytes. A payload over it is dropped (after the broker library has
// read it, which the packet size below bounds) rather than delivered.
constexpr size_t kMaxMessageBytes = 1024 * 1024;
// Room beside the payload in one incoming packet: fixed header, topic (at
// most 65535 bytes and its length), packet id and the broker's properties.
constexpr size_t kPacketOverheadBytes = 64 * 1024 + 256;
// Largest packet the client announces when it logs in (MQTT 5 maximum
// packet size): the broker drops a larger message instead of sending it, so
// no message much over kMaxMessageBytes is ever read into memory.
constexpr size_t kMaxPacketBytes = kMaxMessageBytes + kPacketOverheadBytes;
}  // namespace zk_tun
