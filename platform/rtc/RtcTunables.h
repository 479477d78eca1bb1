// Tunables of the peer-to-peer media layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrtc {

// Pace of new connectivity checks (one per tick, RFC 5245 Ta).
constexpr int kCheckPacingMs = 50;
// First retransmission of a STUN request; doubles per resend.
constexpr int kStunRtoMs = 200;
// Sends per STUN transaction before it counts as failed.
constexpr int kStunMaxSends = 7;
// Keep-alive checks on the selected pair.
constexpr int kKeepAliveMs = 2500;
// Keep-alive pace once one has gone unanswered, so a lost peer is noticed soon.
constexpr int kWeakKeepAliveMs = 500;
// Selected pair counts as lost after this many unanswered keep-alives ...
constexpr int kDisconnectChecks = 5;
// ... and this long without any answer.
constexpr int kDisconnectMs = 5000;
// Transaction ids of text-carrying requests remembered to skip retransmissions.
constexpr size_t kRecentTextRequests = 16;
// Remote candidates (signalled and peer-reflexive) and candidate pairs kept
// per agent; a peer cannot make us check more.
constexpr size_t kMaxRemoteCandidates = 32;
constexpr size_t kMaxCandidatePairs = 64;
// Largest datagram read from a socket.
constexpr size_t kMaxDatagram = 2048;
// Largest STUN request we send (must fit one datagram on any path).
constexpr size_t kMaxStunRequest = 1200;
// Longest single sleep of the network thread while an agent timer is
// pending (the sleep is recomputed at every wake-up anyway).
constexpr int kNetMaxWaitMs = 1000;
// Received command texts of one connection waiting for the signalling
// thread; more are dropped.
constexpr size_t kMaxPendingTexts = 64;
// Frame assembly limits: a frame larger than this is dropped and the stream
// waits for the next key frame.
constexpr size_t kMaxFrameBytes = 4 * 1024 * 1024;
constexpr size_t kMaxFramePackets = 4096;
// Packets kept waiting for a gap to fill before older data is given up.
constexpr size_t kReorderWindowPackets = 512;
// A packet at most this far behind the frames already released is late (or a
// duplicate) and dropped; one further behind may be the sender restarting its
// numbering, taken as such once a second packet follows it closely.
constexpr int kMaxMisorderPackets = 100;
// Frames a slow receiver may leave queued before the queue is cut.
constexpr size_t kMaxQueuedFrames = 120;
// Send side: the payload type of the offer's video (H264/90000, sent with the
// generic packetiser) and the RTP payload bytes of one packet.
constexpr uint8_t kMediaPayloadType = 96;
constexpr size_t kMaxRtpPayload = 1200;

}  // namespace qrtc
