// Tunables of the stream module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stream_tun {
// Module-thread pace without an MQTT channel while it has work left (more
// devices queued for pre-connection, a log-service token renewal that
// failed): one pass per this many milliseconds. Idle, it sleeps until news.
constexpr unsigned kMqttIdleSleepMs = 100;
// Longest sleep of an idle module thread: the log-service token's renewal
// time is on the wall clock, which can be set, so it is looked at this often.
constexpr int64_t kModuleWallClockLookMs = 10000;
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
// Annex-B output buffer of the relay video at the start: a sub-stream key
// frame fits; a larger frame grows it to one and a half times its size.
constexpr size_t kRelayFrameBuffer = 153600;
// Relay connect time-out and playback read time-out (seconds): a dead relay
// is noticed in time for the reopen, and Close never waits longer.
constexpr int kRelayConnectTimeoutS = 8;
constexpr int kRelayPlaybackReadTimeoutS = 2;
// The connect time-out in use: tests set it with "stream.relay_connect_ms"
// (whole seconds, rounded up), the give-up time of a connection they rely on
// that a loaded machine may take longer over; deployments leave it unset.
// Only the connect takes it: a live relay's receive time-out stays the one above.
int RelayConnectTimeoutS();
// Silence of a live or playback relay after which it counts as broken.
constexpr int64_t kRelayNoVideoMs = 8000;
// Silence of a pre-connected relay (pings answered count) before it counts as
// broken: twice the receive time-out, after each of which a ping is sent.
// Tests shorten it with the setting "stream.preconnect_silence_ms"; the
// receive time-out of a pre-connected live relay is then half of it (at least
// a second), so an answering relay still stays alive.
constexpr int64_t kRelayPreConnectSilenceMs = 16000;
int64_t RelayPreConnectSilenceMs();
// Peer-to-peer gets this long from its start before the relay race gives up on it.
constexpr int64_t kP2PRaceMs = 8000;
// A ping at the latest this long after the previous one: measures the round trip.
constexpr int64_t kRelayPingIntervalMs = 30000;
// Flow control of a relay playback: pause the source at this many queued
// frames, resume at this many; the engine's queue stays bounded.
constexpr long kFlowPauseFrames = 150;
constexpr long kFlowResumeFrames = 50;
// Reopen pacing: earliest next attempt after one, after an offline answer,
// and the attempts allowed since the last key frame.
constexpr int64_t kReopenGapMs = 1000;
// A broken relay waits this long before each failure round and again after
// an attempt that failed or was not due. The setting "stream.relay_retry_ms"
// shortens both waits and the gap above together (tests of the reopen
// budget), so the rounds keep their proportions.
constexpr int64_t kRelayRetryMs = 1000;
// Tests shorten it with the setting "stream.relay_retry_ms" (never longer).
int64_t RelayRetryMs();
constexpr int64_t kReopenOfflineWaitMs = 15000;
constexpr int kMaxReopenAttempts = 10;
// The receive loop's idle step when a read returns nothing.
constexpr unsigned kRelayIdleMs = 20;
// While flow control holds a source paused, the engine's queue is looked at
// this often (the engine gives no news when it drained).
constexpr int64_t kFlowResumeLookMs = 20;
// Peer-to-peer watchdog: a connection that carries the media and brought no
// frame for this long counts as broken.
constexpr int64_t kP2PNoFrameMs = 8000;
// A peer-to-peer start command needs no answer; frames past this many queued
// make flow control pause the camera, and the watchdog resumes it at
// kFlowResumeFrames like the relay (a camera left paused would only come
// back through the watchdog's broken-connection path).
constexpr long kP2PFlowPauseFrames = 150;
// Longest session id kept for a connection (the STUN server and key are cut
// to the fields of the transport's STUN information).
constexpr size_t kP2PSessionMax = 127;
// Longest wait for the system's look-up of a STUN server name when a
// connection starts: its resolver may retry for far longer, and the 8 s the
// race gives peer-to-peer must not go to it. A name not resolved by then
// counts as no server (host candidates can still connect). Tests set it with
// "stream.stun_lookup_ms": shorter to see it, their give-up time for a real
// look-up that a loaded machine may take longer over.
constexpr int64_t kStunLookupMs = 3000;
int64_t StunLookupMs();
// The longest value a time setting ("stream.*_ms") may have: a day, far
// above any give-up time of a test. The times are added to clock readings
// and rounded, so a larger value (one that would overflow there) is bad and
// gives the default like any other bad value.
constexpr int64_t kMaxSettingMs = int64_t{24} * 3600 * 1000;
// Tests shorten the peer-to-peer times (the race and the watchdog, settings
// "stream.p2p_timeout_ms") and the offline wait of a peer-to-peer reopen
// ("stream.offline_wait_ms"); deployments leave them unset and get the
// values above.
int64_t P2PTimeoutMs();
int64_t P2PNoFrameMs();
int64_t OfflineWaitMs();
}  // namespace stream_tun
