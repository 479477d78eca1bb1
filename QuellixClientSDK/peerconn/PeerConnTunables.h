// Tunables of the peer-to-peer transport.
#pragma once

// How long exit waits for the unit to close every connection.
constexpr int kSignOutWaitMs = 5000;
// Longest idle wait of the unit's thread, so queued commands start promptly.
constexpr int kUnitWaitMs = 5;
// Second STUN server port the cloud's STUN hosts also answer on.
constexpr const char* kSecondStunPort = "3480";
// Suffix of the offer's extdata line (the client's protocol version).
constexpr const char* kExtdataVersion = "_0.8.5";
// Longest command text: the STUN request carrying it must fit one datagram.
constexpr int kMaxCommandText = 1100;
