#pragma once

// Bounds and timings of sign-in, each with its reason.
namespace SigninTunables {
// Every sign-in request (region lookup, password and code sign-in, sending a
// code) gives up after this long: a server that accepts the connection and
// never answers must not leave the user behind a waiting dialog for ever.
constexpr int kRequestTimeoutMs = 30000;
// Size of the zero-filled buffer that receives the encoded application
// secret; the encoder refuses anything that does not fit.
constexpr int kEncodedSecretBufferSize = 1024;
// How long the transient message label stays up.
constexpr int kMessageShowMs = 3000;
// Tick of the send-again countdown.
constexpr int kCountdownTickMs = 1000;
// First countdown after "Login via SMS", and every later one (seconds).
constexpr int kFirstCountdown = 60;
constexpr int kNextCountdown = 120;
}  // namespace SigninTunables
