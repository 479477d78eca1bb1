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
// normally a matter of milliseconds) before the exit goes on without it: a
// quit never waits long for a connection being made as it ends.
constexpr int kExitSetupWaitMs = 2000;
// Messages kept between two yields; more means the consumer stalled.
constexpr size_t kMaxPendingMessages = 512;
// Largest message payload delivered: device messages and signalling are a
// few kilobytes. A larger one is dropped, but only after the broker library
// has read it whole: MQTT 3.1.1 gives the client no way to announce a limit,
// and the library reads any packet the broker sends (up to 256 MiB) into
// memory, however slowly it comes, and copies its payload once more before
// it reaches us. So one message can make the client hold about twice its
// size for a moment; this cap bounds only what is kept and delivered.
constexpr size_t kMaxMessageBytes = 1024 * 1024;
// How long a connection must have stayed up before its loss starts the
// reconnect back-off afresh: one keep-alive interval, by which the broker
// has answered a ping and so shown it keeps the connection. A connection
// lost sooner (a broker that takes the login and then drops or garbles every
// connection) leaves the back-off growing, so such a broker is retried at
// the back-off's pace, not in a storm.
constexpr int kSteadyLinkMs = kKeepAliveSeconds * 1000;
}  // namespace zk_tun
