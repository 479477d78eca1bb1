// Tunables of the peer-to-peer transport.
#pragma once

// How long exit waits for the unit to close every connection.
constexpr int kSignOutWaitMs = 5000;
// Camera messages (answers, candidates) waiting for the unit's thread: past
// either limit a new one is dropped, so a flooding peer cannot grow memory.
constexpr size_t kMaxQueuedSignalMessages = 256;
constexpr size_t kMaxQueuedSignalBytes = 4 * 1024 * 1024;
// Candidates a camera may send ahead of its answer; later ones are dropped
// (the media layer keeps no more remote candidates than this anyway).
constexpr size_t kMaxEarlyCandidates = 32;
// Second STUN server port the cloud's STUN hosts also answer on.
constexpr const char* kSecondStunPort = "3480";
// Suffix of the offer's extdata line (the client's protocol version).
constexpr const char* kExtdataVersion = "_0.8.5";
// Longest command text: the STUN request carrying it must fit one datagram.
constexpr int kMaxCommandText = 1100;
// The send stream a device-side image is handed to.
constexpr int kSendChannel = 128;
