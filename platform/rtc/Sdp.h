// Session descriptions: the offer this client writes, the answer it reads,
// and ICE candidate lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SocketAddress.h"

namespace qrtc {

enum class CandidateType { kHost, kSrflx, kPrflx, kRelay };

struct Candidate {
  std::string foundation = "1";
  int component = 1;
  std::string protocol = "udp";
  uint32_t priority = 0;
  SocketAddress address;
  CandidateType type = CandidateType::kHost;
  SocketAddress related;
  std::string ufrag;

  // The stack's names: "local", "stun", "prflx", "relay".
  std::string TypeName() const;
  // SDP line without "a=" ("candidate:...").
  std::string ToSdpLine() const;
  // Accepts the line with or without "a="; UDP or TCP, numeric addresses.
  static bool Parse(const std::string& line, Candidate* out, std::string* error);
};

// RFC 5245 priority with a local preference.
uint32_t CandidatePriority(CandidateType type, uint32_t local_pref, int component = 1);

struct OfferParams {
  uint64_t session_id = 0;
  std::string ice_ufrag;  // 4 characters
  std::string ice_pwd;    // 24 characters
  uint32_t ssrc_media = 0;
  uint32_t ssrc_rtx = 0;
  std::string cname;
  std::string stream_label = "stream_label0";
  std::string track_label = "video_label0";
};

std::string BuildOffer(const OfferParams& p);

struct RemoteDescription {
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string mid;
  std::string track_id;  // the camera's video track
  bool ice_lite = false;
  std::vector<Candidate> candidates;
};

// The answer's "video" content; false with a reason when it has none or it
// lacks ICE credentials.
bool ParseAnswer(const std::string& sdp, RemoteDescription* out, std::string* error);

// The value of the first "<prefix>" line up to its line end ("" when absent).
std::string FindLineValue(const std::string& sdp, const std::string& prefix, bool* found = nullptr);

}  // namespace qrtc
