/*
 * Builds the SDP offer and reads the answer and the ICE candidate lines. ParseAnswer goes through
 * the text once, line by line, and passes candidate lines to Candidate::Parse. Both parsers work
 * on a local object and copy it to the caller's at the very end, so a failure leaves that one as
 * it was; the error pointer may be null.
 */
#include "Sdp.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qrtc {
namespace {

// Empty fields are dropped, so repeated separators count as one and do not shift the index of
// later fields.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool ParseUInt(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit stops the loop long before 64 bits could overflow, given the
    // callers' limits of at most 32 bits.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

}  // namespace

// Not the words of the SDP: a host candidate is "local" here but "host" from WireType, so this
// text must not go into a candidate line.
std::string Candidate::TypeName() const {
  switch (type) {
    case CandidateType::kHost: return "local";
    case CandidateType::kSrflx: return "stun";
    case CandidateType::kPrflx: return "prflx";
    case CandidateType::kRelay: return "relay";
  }
  return "local";
}

static const char* WireType(CandidateType t) {
  switch (t) {
    case CandidateType::kHost: return "host";
    case CandidateType::kSrflx: return "srflx";
    case CandidateType::kPrflx: return "prflx";
    case CandidateType::kRelay: return "relay";
  }
  return "host";
}

std::string Candidate::ToSdpLine() const {
  std::ostringstream o;
  o << "candidate:" << foundation << " " << component << " " << protocol << " " << priority << " "
    << address.IpText() << " " << address.port << " typ " << WireType(type);
  if (type != CandidateType::kHost && related.IsSet()) {
    o << " raddr " << related.IpText() << " rport " << related.port;
  }
  o << " generation 0";
  if (!ufrag.empty()) o << " ufrag " << ufrag;
  return o.str();
}

bool Candidate::Parse(const std::string& line_in, Candidate* out, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string line = line_in;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.compare(0, 2, "a=") == 0) line.erase(0, 2);
  if (line.compare(0, 10, "candidate:") != 0) return fail("Expect line: candidate:<candidate-str>");
  std::vector<std::string> f = Split(line.substr(10), ' ');
  if (f.size() < 8 || f[6] != "typ") return fail("Expect at least 8 fields in a candidate line");
  Candidate c;
  uint64_t v = 0;
  c.foundation = f[0];
  // Components run from 1 to 256, which keeps 256 - component in CandidatePriority from going
  // negative.
  if (!ParseUInt(f[1], 256, &v) || v == 0) return fail("Invalid component");
  c.component = static_cast<int>(v);
  c.protocol = f[2];
  for (char& ch : c.protocol) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (c.protocol != "udp" && c.protocol != "tcp") return fail("Unsupported transport type");
  if (!ParseUInt(f[3], 0xFFFFFFFFu, &v)) return fail("Invalid priority");
  c.priority = static_cast<uint32_t>(v);
  uint64_t port = 0;
  if (!ParseUInt(f[5], 65535, &port)) return fail("Invalid port");
  if (!SocketAddress::FromText(f[4], static_cast<int>(port), &c.address)) return fail("Invalid address");
  const std::string& t = f[7];
  if (t == "host") c.type = CandidateType::kHost;
  else if (t == "srflx") c.type = CandidateType::kSrflx;
  else if (t == "prflx") c.type = CandidateType::kPrflx;
  else if (t == "relay") c.type = CandidateType::kRelay;
  else return fail("Unsupported candidate type");
  std::string raddr;
  uint64_t rport = 0;
  // Extensions come in pairs; unknown names are skipped and a last name without a value is
  // ignored. raddr and rport may come in either order, so the address is put together after the
  // loop.
  for (size_t i = 8; i + 1 < f.size(); i += 2) {
    if (f[i] == "raddr") raddr = f[i + 1];
    else if (f[i] == "rport" && !ParseUInt(f[i + 1], 65535, &rport)) return fail("Invalid rport");
    else if (f[i] == "ufrag") c.ufrag = f[i + 1];
  }
  // The result is not checked: a related address that cannot be read does not cost the candidate.
  if (!raddr.empty()) SocketAddress::FromText(raddr, static_cast<int>(rport), &c.related);
  *out = c;
  return true;
}

uint32_t CandidatePriority(CandidateType type, uint32_t local_pref, int component) {
  uint32_t tp = 126;
  if (type == CandidateType::kPrflx) tp = 110;
  if (type == CandidateType::kSrflx) tp = 100;
  if (type == CandidateType::kRelay) tp = 0;
  // Type in the top byte, local preference in the next two, component in the lowest. Host with
  // preference 65535 and component 1: 126 * 2^24 + 65535 * 256 + 255 = 2130706431.
  return (tp << 24) | ((local_pref & 0xFFFF) << 8) | static_cast<uint32_t>(256 - component);
}

std::string BuildOffer(const OfferParams& p) {
  const std::string s1 = std::to_string(p.ssrc_media);
  const std::string s2 = std::to_string(p.ssrc_rtx);
  const std::string msid = p.stream_label + " " + p.track_label;
  std::ostringstream o;
  o << "v=0\r\n"
    << "o=- " << p.session_id << " 2 IN IP4 127.0.0.1\r\n"
    << "s=-\r\n"
    << "t=0 0\r\n"
    << "a=group:BUNDLE video\r\n"
    << "a=msid-semantic: WMS " << p.stream_label << "\r\n"
    << "m=video 9 RTP/AVPF 96 97\r\n"
    << "c=IN IP4 0.0.0.0\r\n"
    << "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    << "a=ice-ufrag:" << p.ice_ufrag << "\r\n"
    << "a=ice-pwd:" << p.ice_pwd << "\r\n"
    << "a=mid:video\r\n"
    << "a=sendrecv\r\n"
    << "a=rtcp-mux\r\n"
    << "a=rtpmap:96 H264/90000\r\n"
    << "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    << "a=rtpmap:97 rtx/90000\r\n"
    << "a=fmtp:97 apt=96\r\n"
    << "a=ssrc-group:FID " << s1 << " " << s2 << "\r\n";
  // Both sources get the same cname and track, which ties the retransmission source to the media
  // source named before it in the FID group.
  for (const std::string& s : {s1, s2}) {
    o << "a=ssrc:" << s << " cname:" << p.cname << "\r\n"
      << "a=ssrc:" << s << " msid:" << msid << "\r\n"
      << "a=ssrc:" << s << " mslabel:" << p.stream_label << "\r\n"
      << "a=ssrc:" << s << " label:" << p.track_label << "\r\n";
  }
  return o.str();
}

// Compares the prefix at line starts alone, so a match inside a line does not count, and the first
// hit wins. found tells a line with an empty value from a missing one.
std::string FindLineValue(const std::string& sdp, const std::string& prefix, bool* found) {
  size_t pos = 0;
  while (pos < sdp.size()) {
    if (sdp.compare(pos, prefix.size(), prefix) == 0) {
      const size_t start = pos + prefix.size();
      size_t end = sdp.find("\r\n", start);
      if (end == std::string::npos) end = sdp.size();
      if (found) *found = true;
      return sdp.substr(start, end - start);
    }
    const size_t nl = sdp.find('\n', pos);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (found) *found = false;
  return std::string();
}

bool ParseAnswer(const std::string& sdp, RemoteDescription* out, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::istringstream in(sdp);
  std::string line;
  std::string s_ufrag, s_pwd, m_ufrag, m_pwd;
  bool first = true, in_media = false, in_video = false, have_video = false, lite = false;
  RemoteDescription r;
  std::string track_ssrc, track_msid;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=') return fail("Invalid SDP line: " + line.substr(0, 32));
    if (first) {
      if (line.compare(0, 2, "v=") != 0) return fail("Expect line: v=");
      first = false;
      continue;
    }
    if (line.compare(0, 2, "m=") == 0) {
      if (have_video && in_video) in_video = false;
      in_media = true;
      // Just the first video section is read: once have_video is set, a later m=video line leaves
      // in_video false and its attributes are passed over.
      in_video = !have_video && line.compare(0, 8, "m=video ") == 0;
      if (in_video) have_video = true;
      continue;
    }
    if (line.compare(0, 2, "a=") != 0) continue;
    const std::string a = line.substr(2);
    auto value = [&a](const char* key) -> const std::string* {
      // One string serves every call of the lambda on this thread, so a returned pointer is good
      // until the next match; each use below is done with it by then.
      static thread_local std::string v;
      const size_t n = strlen(key);
      if (a.compare(0, n, key) != 0) return nullptr;
      v = a.substr(n);
      return &v;
    };
    if (const std::string* v = value("ice-lite")) {
      (void)v;
      lite = true;
    }
    if (!in_media) {
      if (const std::string* v = value("ice-ufrag:")) s_ufrag = *v;
      if (const std::string* v = value("ice-pwd:")) s_pwd = *v;
      continue;
    }
    if (!in_video) continue;
    if (const std::string* v = value("ice-ufrag:")) m_ufrag = *v;
    if (const std::string* v = value("ice-pwd:")) m_pwd = *v;
    if (const std::string* v = value("mid:")) r.mid = *v;
    if (const std::string* v = value("msid:")) {
      std::vector<std::string> f = Split(*v, ' ');
      if (f.size() >= 2 && track_msid.empty()) track_msid = f[1];
    }
    if (const std::string* v = value("ssrc:")) {
      std::vector<std::string> f = Split(*v, ' ');
      // For "ssrc:1 msid:s t" the fields are 1, msid:s and t, so the track is f[2]; the label form
      // carries it in f[1]. The first one found is kept.
      if (f.size() >= 3 && f[1].compare(0, 5, "msid:") == 0 && track_ssrc.empty()) track_ssrc = f[2];
      if (f.size() >= 2 && f[1].compare(0, 6, "label:") == 0 && track_ssrc.empty()) track_ssrc = f[1].substr(6);
    }
    if (a.compare(0, 10, "candidate:") == 0) {
      Candidate c;
      // A candidate that cannot be read is left out and the answer still stands.
      if (Candidate::Parse(a, &c, nullptr)) r.candidates.push_back(c);
    }
  }
  if (first) return fail("Expect line: v=");
  if (!have_video) return fail("No video content in the description");
  // ICE credentials of the video section outrank the session ones, each chosen by itself; an empty
  // value counts as absent.
  r.ice_ufrag = m_ufrag.empty() ? s_ufrag : m_ufrag;
  r.ice_pwd = m_pwd.empty() ? s_pwd : m_pwd;
  if (r.ice_ufrag.empty() || r.ice_pwd.empty()) return fail("Missing ice-ufrag or ice-pwd");
  // A track named on an ssrc line outranks the one from msid.
  r.track_id = !track_ssrc.empty() ? track_ssrc : track_msid;
  r.ice_lite = lite;
  *out = r;
  return true;
}

}  // namespace qrtc
