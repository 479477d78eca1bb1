/*
 * Checks how session descriptions and ICE candidates are written and read. An offer built from
 * fixed parameters is searched for lines it must and must not contain, answers are parsed into a
 * RemoteDescription, and a candidate goes from text to object and back. Rejected answers must also
 * leave an error text, which is cleared before each attempt so that an old one cannot pass for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "PeerConnection.h"
#include "Sdp.h"

using namespace qrtc;

TEST(Sdp, OfferCarriesOneVideoTrackAndNoKeyAgreement) {
  OfferParams p;
  p.session_id = 42;
  p.ice_ufrag = "UfRg";
  p.ice_pwd = "abcdefghijklmnopqrstuvwx";
  p.ssrc_media = 111;
  p.ssrc_rtx = 222;
  p.cname = "cname0123456789a";
  const std::string o = BuildOffer(p);
  for (const char* line : {"v=0\r\n", "a=group:BUNDLE video\r\n", "a=msid-semantic: WMS stream_label0\r\n",
                           "m=video 9 RTP/AVPF 96 97\r\n", "a=ice-ufrag:UfRg\r\n",
                           "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n", "a=mid:video\r\n", "a=rtcp-mux\r\n",
                           "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n",
                           "a=fmtp:97 apt=96\r\n", "a=ssrc-group:FID 111 222\r\n",
                           "a=ssrc:111 msid:stream_label0 video_label0\r\n", "a=ssrc:222 label:video_label0\r\n"}) {
    EXPECT_NE(o.find(line), std::string::npos) << line;
  }
  // Neither DTLS nor SDES keying may be offered, nor the secured RTP profile that goes with them.
  for (const char* absent : {"a=fingerprint", "a=setup", "a=crypto", "SAVPF"}) {
    EXPECT_EQ(o.find(absent), std::string::npos) << absent;
  }
  bool found = false;
  EXPECT_EQ(FindLineValue(o, "a=ice-pwd:", &found), "abcdefghijklmnopqrstuvwx");
  EXPECT_TRUE(found);
  EXPECT_EQ(FindLineValue(o, "a=ssrc-group:"), "FID 111 222");
  // The flag tells a missing line from one with an empty value; callers that don't need it can
  // leave it out, as above.
  FindLineValue(o, "a=nothing:", &found);
  EXPECT_FALSE(found);
}

TEST(Sdp, AnswerParsing) {
  // Credentials stand at both levels here, and those of the media section must win. The track id
  // is the second word of the msid, and its trailing number is the channel.
  const std::string media_level =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionpassword\r\n"
      "m=video 9 RTP/AVPF 96\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:camU\r\na=ice-pwd:campassword0123456789ab\r\n"
      "a=mid:video\r\na=ssrc:5 cname:x\r\na=ssrc:5 msid:camstream video_label128\r\n"
      "a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0\r\n"
      "a=candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active\r\n";
  RemoteDescription r;
  std::string err;
  ASSERT_TRUE(ParseAnswer(media_level, &r, &err)) << err;
  EXPECT_EQ(r.ice_ufrag, "camU");
  EXPECT_EQ(r.ice_pwd, "campassword0123456789ab");
  EXPECT_EQ(r.mid, "video");
  EXPECT_EQ(r.track_id, "video_label128");
  EXPECT_EQ(ChannelOfTrack(r.track_id), 128);
  EXPECT_FALSE(r.ice_lite);
  ASSERT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].address.ToString(), "127.0.0.1:50000");

  const std::string session_level =
      "v=0\r\na=ice-lite\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionpassword\r\nm=video 9 RTP/AVPF 96\r\n"
      "a=msid:camstream video_label3\r\n";
  // r is filled again, so values of the first answer must be replaced. The credentials now come
  // from the session level and the track from a=msid instead of a=ssrc.
  ASSERT_TRUE(ParseAnswer(session_level, &r, &err)) << err;
  EXPECT_EQ(r.ice_ufrag, "sess");
  EXPECT_EQ(r.ice_pwd, "sessionpassword");
  EXPECT_TRUE(r.ice_lite);
  EXPECT_EQ(r.track_id, "video_label3");
  EXPECT_EQ(ChannelOfTrack("video_label"), -1);

  // In order: no text, no SDP, no media section, audio only, video without credentials, and v= not
  // on the first line.
  const char* bad[] = {"", "garbage", "v=0\r\ns=-\r\n", "v=0\r\nm=audio 9 RTP/AVPF 0\r\na=ice-ufrag:a\r\na=ice-pwd:b\r\n",
                       "v=0\r\nm=video 9 RTP/AVPF 96\r\na=mid:video\r\n", "o=- 1\r\nv=0\r\n"};
  for (const char* b : bad) {
    err.clear();
    EXPECT_FALSE(ParseAnswer(b, &r, &err)) << b;
    EXPECT_FALSE(err.empty()) << b;
  }
}

TEST(Sdp, CandidateLines) {
  Candidate c;
  std::string err;
  ASSERT_TRUE(Candidate::Parse("a=candidate:3 1 UDP 1686052607 203.0.113.5 61000 typ srflx raddr 10.0.0.2 rport 5000 "
                               "generation 0",
                               &c, &err))
      << err;
  // The protocol is matched without regard to case and kept in lower case.
  EXPECT_EQ(c.protocol, "udp");
  EXPECT_EQ(c.type, CandidateType::kSrflx);
  EXPECT_EQ(c.TypeName(), "stun");
  EXPECT_EQ(c.related.ToString(), "10.0.0.2:5000");
  Candidate back;
  ASSERT_TRUE(Candidate::Parse(c.ToSdpLine(), &back, &err)) << c.ToSdpLine();
  EXPECT_EQ(back.address, c.address);
  EXPECT_EQ(back.priority, c.priority);
  EXPECT_EQ(back.type, c.type);

  // In order: a port above 65535, a host name instead of an address, an unknown protocol, an
  // unknown type, missing fields, no candidate prefix, and component 0.
  const char* bad[] = {"candidate:1 1 udp 1 127.0.0.1 70000 typ host", "candidate:1 1 udp 1 host.example 5 typ host",
                       "candidate:1 1 sctp 1 127.0.0.1 5 typ host", "candidate:1 1 udp 1 127.0.0.1 5 typ magic",
                       "candidate:1 1 udp", "notacandidate", "candidate:1 0 udp 1 127.0.0.1 5 typ host"};
  for (const char* b : bad) EXPECT_FALSE(Candidate::Parse(b, &c, &err)) << b;
  // The type outweighs the second argument: a host candidate with 1 still beats a peer-reflexive
  // one with 65535.
  EXPECT_GT(CandidatePriority(CandidateType::kHost, 1), CandidatePriority(CandidateType::kPrflx, 65535));
  EXPECT_GT(CandidatePriority(CandidateType::kPrflx, 1), CandidatePriority(CandidateType::kSrflx, 65535));
}
