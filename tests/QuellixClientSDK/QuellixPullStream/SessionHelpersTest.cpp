// The session's smaller operations on their own: resetting a closed
// session's flags, setting the relay key, the pre-connection rule, master
// playlists, HEVC parameter sets, the signal set-up of Init and the reading
// of the time settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}
#include <openssl/evp.h>

#include "QuellixPullStream/PreConnect.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "QuellixPullStream/hls/unused/HevcExtraData.h"
#include "QuellixPullStream/hls/unused/HlsMasterPlaylist.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "TestEnv.h"
#include "common/SdkSettings.h"

// Reaches the session's private state the way only these tests do.
struct StreamUnitTestPeer {
  // Every flag and time InitParam clears, set as a running session leaves them.
  static void Dirty(CStreamUnit& u) {
    u._bThreadExit.store(true);  // not cleared: the next receive thread's start does that
    u.relay_._talk_ready.store(true);
    u.relay_.lastRecvVideoTime_.store(111);
    u.precreate_startstream_time_.store(222);
    u._p2p_recv_I_frame.store(true);
    u.p2p_._p2p_open_ok.store(true);
    u.p2p_._p2p_disconnect.store(true);
    u.p2p_._p2p_open_time.store(333);
    u.p2p_.p2p_last_recv_frame_time_.store(444);
    u.p2p_.p2p_recv_startstream_res_.store(true);
    u.relay_.rtmp_recv_first_video_frame_.store(true);
    u.relay_.rtmp_seek_notifiy_.store(true);
    u.relay_.rtmp_last_media_frame_time_ = 555;
    u.relay_.rtmp_seek_check_count_ = 6;
    u.relay_.rtmp_recv_i_frame_.store(true);
    u.relay_.rtmp_recv_first_i_frame_.store(true);
    // Not connection flags: a reset must leave them.
    u.online_.store(false);
    u.cur_try_reopen_count_.store(4);
    u.reopen_count_ = 3;
  }
  static void ExpectClear(CStreamUnit& u) {
    // A receive thread told to end stays told.
    EXPECT_TRUE(u._bThreadExit.load());
    EXPECT_FALSE(u.relay_._talk_ready.load());
    EXPECT_EQ(u.relay_.lastRecvVideoTime_.load(), 0);
    EXPECT_EQ(u.precreate_startstream_time_.load(), 0);
    EXPECT_FALSE(u._p2p_recv_I_frame.load());
    EXPECT_FALSE(u.p2p_._p2p_open_ok.load());
    EXPECT_FALSE(u.p2p_._p2p_disconnect.load());
    EXPECT_EQ(u.p2p_._p2p_open_time.load(), 0);
    EXPECT_EQ(u.p2p_.p2p_last_recv_frame_time_.load(), 0);
    EXPECT_FALSE(u.p2p_.p2p_recv_startstream_res_.load());
    EXPECT_FALSE(u.relay_.rtmp_recv_first_video_frame_.load());
    EXPECT_FALSE(u.relay_.rtmp_seek_notifiy_.load());
    EXPECT_EQ(u.relay_.rtmp_last_media_frame_time_, 0);
    EXPECT_EQ(u.relay_.rtmp_seek_check_count_, 0);
    EXPECT_FALSE(u.relay_.rtmp_recv_i_frame_.load());
    EXPECT_FALSE(u.relay_.rtmp_recv_first_i_frame_.load());
    EXPECT_FALSE(u.online_.load());
    EXPECT_EQ(u.cur_try_reopen_count_.load(), 4);
    EXPECT_EQ(u.reopen_count_, 3);
  }
  static CRelayMedia& Media(CStreamUnit& u) { return *u.relay_.media_; }
};

namespace {

TEST(StreamUnitParams, InitParamClearsTheConnectionFlagsOnly) {
  CStreamUnit unit("dev-init", 9101);
  StreamUnitTestPeer::Dirty(unit);
  unit.InitParam();
  StreamUnitTestPeer::ExpectClear(unit);
}

TEST(StreamUnitParams, SetIVandKeyDecryptsWithThatIVAndKey) {
  const unsigned char iv[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
  const unsigned char key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
  const std::string plain = "one relay tag of media, 35 bytes..";
  // Encrypted as the relay does: AES-128-CBC with PKCS#7 padding.
  std::vector<unsigned char> cipher(plain.size() + 16);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv), 1);
  ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())),
            1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, cipher.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(static_cast<size_t>(n + tail));

  CStreamUnit unit("dev-key", 9102);
  CRelayMedia& media = StreamUnitTestPeer::Media(unit);
  unit.setIVandKey(nullptr, reinterpret_cast<const char*>(key));
  EXPECT_FALSE(media.Encrypted());
  unit.setIVandKey(reinterpret_cast<const char*>(iv), reinterpret_cast<const char*>(key));
  ASSERT_TRUE(media.Encrypted());
  std::vector<unsigned char> buf = cipher;
  ASSERT_EQ(media.DecryptCbc(buf.data(), static_cast<int>(buf.size())), static_cast<int>(plain.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(plain.size())), plain);
  // The session's own operation: the same decryption, from the session IV each time.
  for (int round = 0; round < 2; ++round) {
    std::vector<unsigned char> again = cipher;
    ASSERT_EQ(unit.decryptCbc(again.data(), static_cast<int>(again.size())), static_cast<int>(plain.size())) << round;
    EXPECT_EQ(std::string(again.begin(), again.begin() + static_cast<long>(plain.size())), plain) << round;
  }
  std::vector<unsigned char> part(cipher.begin(), cipher.begin() + 20);
  EXPECT_EQ(unit.decryptCbc(part.data(), 20), -1);  // not whole blocks
  CStreamUnit plain_unit("dev-plain", 9103);
  std::vector<unsigned char> unkeyed = cipher;
  EXPECT_EQ(plain_unit.decryptCbc(unkeyed.data(), static_cast<int>(unkeyed.size())), -1);
}

TEST(PreConnectRule, PeerToPeerConnectedOrMainStreamOverALiveRelay) {
  struct Case {
    PreConnectStatus p2p, rtmp;
    int stream_type;
    bool want;
  } cases[] = {
      {Status_Connected, Status_Disconnect, 0, true},   {Status_Connected, Status_Disconnect, 1, true},
      {Status_Connecting, Status_Connecting, 0, true},  {Status_Disconnect, Status_Connected, 0, true},
      {Status_Connecting, Status_Connected, 1, false},  {Status_Disconnect, Status_Connecting, 1, false},
      {Status_Connecting, Status_Disconnect, 0, false}, {Status_Disconnect, Status_Disconnect, 0, false},
  };
  for (const Case& c : cases) {
    StreamhandleInfo info;
    info.stream_handle = 7;
    info.p2p_status = c.p2p;
    info.rtmp_status = c.rtmp;
    EXPECT_EQ(CheckSupportPreCreate(info, c.stream_type), c.want)
        << "p2p=" << c.p2p << " rtmp=" << c.rtmp << " stream type=" << c.stream_type;
  }
}

const char kMaster[] =
    "#EXTM3U\r\n"
    "#EXT-X-VERSION:3\n"
    "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=500000,CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=640000\n"
    "\n"
    "low/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2560000,RESOLUTION=1920x1080\n"
    "/hi/index.m3u8?sig=1\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1280000\n"
    "http://cdn.example.test/mid/index.m3u8\n"
    "#EXT-X-STREAM-INF:CODECS=\"hvc1\"\n"
    "https://other.example.test/x/index.m3u8\n"
    "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,URI=\"iframe.m3u8\"\n";

TEST(MasterPlaylist, VariantsWithBandwidthResolvedAndNeverDowngraded) {
  struct Want {
    std::string url;
    uint32_t bitrate;
  };
  struct Case {
    const char* base;
    std::vector<Want> want;
  } cases[] = {
      {"https://cdn.example.test/vod/master.m3u8?token=t",
       {{"https://cdn.example.test/vod/low/index.m3u8", 640000},
        {"https://cdn.example.test/hi/index.m3u8?sig=1", 2560000},
        {"https://other.example.test/x/index.m3u8", 0}}},
      // Over http an http variant is no downgrade.
      {"http://cdn.example.test/vod/master.m3u8",
       {{"http://cdn.example.test/vod/low/index.m3u8", 640000},
        {"http://cdn.example.test/hi/index.m3u8?sig=1", 2560000},
        {"http://cdn.example.test/mid/index.m3u8", 1280000},
        {"https://other.example.test/x/index.m3u8", 0}}},
  };
  for (const Case& c : cases) {
    auto* master = new hls_master_playlist;
    master->url = c.base;
    master->source = kMaster;
    ASSERT_EQ(handle_hls_master_playlist(master), 0) << c.base;
    ASSERT_EQ(master->count, static_cast<int32_t>(c.want.size())) << c.base;
    ASSERT_EQ(master->media_playlist.size(), c.want.size()) << c.base;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(master->media_playlist[i].url, c.want[i].url) << c.base << " #" << i;
      EXPECT_EQ(master->media_playlist[i].bitrate, c.want[i].bitrate) << c.base << " #" << i;
    }
    master_playlist_cleanup(master);  // the sanitizer build reports what it leaves
  }
}

TEST(MasterPlaylist, VariantCountIsCappedAndMediaPlaylistsRefused) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < hls::kMaxVariants + 5; ++i)
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\nv" + std::to_string(i) + ".m3u8\n";
  hls_master_playlist master;
  master.url = "https://h.test/a/m.m3u8";
  master.source = text;
  ASSERT_EQ(handle_hls_master_playlist(&master), 0);
  ASSERT_EQ(master.count, hls::kMaxVariants);
  ASSERT_EQ(master.media_playlist.size(), static_cast<size_t>(hls::kMaxVariants));
  EXPECT_EQ(master.media_playlist.back().url, "https://h.test/a/v" + std::to_string(hls::kMaxVariants - 1) + ".m3u8");
  EXPECT_EQ(master.media_playlist.back().bitrate, static_cast<uint32_t>(1000 + hls::kMaxVariants - 1));

  master.source = "#EXTM3U\n#EXTINF:10.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(handle_hls_master_playlist(&master), 1);
  EXPECT_EQ(master.count, 0);
  EXPECT_TRUE(master.media_playlist.empty());
}

// An HEVC configuration record: 22 fixed bytes, the array count, then the
// VPS, SPS and PPS arrays with one unit each; pps_len sizes the PPS.
std::vector<uint8_t> HvcC(int pps_len) {
  std::vector<uint8_t> r(22, 0);
  r[0] = 1;
  r[1] = 0x01;   // profile, not read
  r[21] = 0x03;  // samples carry 4-byte length prefixes
  r.push_back(3);
  auto array = [&r](uint8_t type, const std::vector<uint8_t>& nal) {
    r.insert(r.end(), {type, 0, 1, static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())});
    r.insert(r.end(), nal.begin(), nal.end());
  };
  array(0x20, {0x40, 0x01, 0x0c, 0x01});
  array(0x21, {0x42, 0x01, 0x01});
  std::vector<uint8_t> pps(static_cast<size_t>(pps_len), 0x5a);
  pps[0] = 0x44;
  pps[1] = 0x01;
  array(0x22, pps);
  return r;
}

TEST(HevcExtraData, ParameterSetsBecomeAnnexB) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> rec = HvcC(2);
  ASSERT_EQ(ParseHevcExtraData(rec.data(), static_cast<int>(rec.size()), &out), 21);
  const std::vector<uint8_t> want = {0, 0, 0, 1, 0x40, 0x01, 0x0c, 0x01, 0, 0, 0, 1, 0x42,
                                     0x01, 0x01, 0, 0, 0, 1, 0x44, 0x01};
  EXPECT_EQ(out, want);

  // The same bytes the reader's converter puts in front of a key frame.
  {
    const AVBitStreamFilter* f = av_bsf_get_by_name("hevc_mp4toannexb");
    ASSERT_TRUE(f);
    AVBSFContext* bsf = nullptr;
    ASSERT_GE(av_bsf_alloc(f, &bsf), 0);
    bsf->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    bsf->par_in->codec_id = AV_CODEC_ID_HEVC;
    bsf->par_in->extradata = static_cast<uint8_t*>(av_mallocz(rec.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(bsf->par_in->extradata, rec.data(), rec.size());
    bsf->par_in->extradata_size = static_cast<int>(rec.size());
    ASSERT_GE(av_bsf_init(bsf), 0);
    const uint8_t idr[] = {0, 0, 0, 4, 0x26, 0x01, 0xaf, 0x33};  // one IDR unit behind its length
    AVPacket* pkt = av_packet_alloc();
    ASSERT_GE(av_new_packet(pkt, sizeof idr), 0);
    memcpy(pkt->data, idr, sizeof idr);
    pkt->flags |= AV_PKT_FLAG_KEY;
    ASSERT_EQ(av_bsf_send_packet(bsf, pkt), 0);
    ASSERT_EQ(av_bsf_receive_packet(bsf, pkt), 0);
    std::vector<uint8_t> converted(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    std::vector<uint8_t> expect = want;
    expect.insert(expect.end(), {0, 0, 0, 1, 0x26, 0x01, 0xaf, 0x33});
    EXPECT_EQ(converted, expect);
  }

  // The three sets with their start codes may take 512 bytes, not more:
  // 8 + 7 + (4 + pps) bytes.
  const std::vector<uint8_t> fits = HvcC(493), too_large = HvcC(494);
  EXPECT_EQ(ParseHevcExtraData(fits.data(), static_cast<int>(fits.size()), &out), 512);
  EXPECT_EQ(ParseHevcExtraData(too_large.data(), static_cast<int>(too_large.size()), &out), -1);
  EXPECT_TRUE(out.empty());

  // Cut short anywhere, or not version 1: refused, nothing read past the end.
  for (size_t len = 0; len < rec.size(); ++len) {
    std::vector<uint8_t> cut(rec.begin(), rec.begin() + static_cast<long>(len));
    EXPECT_EQ(ParseHevcExtraData(cut.data(), static_cast<int>(cut.size()), &out), -1) << len;
  }
  std::vector<uint8_t> v0 = rec;
  v0[0] = 0;
  EXPECT_EQ(ParseHevcExtraData(v0.data(), static_cast<int>(v0.size()), &out), -1);
}

void CustomHandler(int) {}

TEST(StreamSignals, InitIgnoresSigpipeOnlyAndKeepsTheApplicationsHandler) {
  qivtest::IsolatedHome home;
  signal(SIGPIPE, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  ASSERT_EQ(Quex_Stream_Init(), 0);
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  // A log-out or kill still ends the program.
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  // A write to a pipe nobody reads fails instead of ending the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
  Quex_Stream_Exit();

  // The module's own step, apart from the websocket layer's like one in Init.
  signal(SIGPIPE, SIG_DFL);
  qx_ignore_signals();
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);

  // An application that handles SIGPIPE itself keeps its handler.
  signal(SIGPIPE, &CustomHandler);
  qx_ignore_signals();
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, &CustomHandler);
  signal(SIGPIPE, SIG_DFL);
}

// A time setting is a whole number of milliseconds from 1 to a day, in
// digits alone: any other text gives the default (a sign or blanks too), a number past the range of a long long or
// one that the clock arithmetic would overflow with included (the deployment
// file's "sdk" strings all reach the settings).
TEST(StreamTunables, TimeSettingsOutsideOneMillisecondToADayGiveTheDefault) {
  const struct {
    const char* value;
    int64_t ms;  // what a setting then gives; 0: its default
  } cases[] = {
      {nullptr, 0},
      {"2500", 2500},
      {"86400000", 86400000},
      {"86400001", 0},
      {"9223372036854775807", 0},
      {"9223372036854775808", 0},
      {"123456789012345678901234567890", 0},
      {"-9223372036854775809", 0},
      {"0", 0},
      {"-5", 0},
      {"12x", 0},
      {"", 0},
      {" 5", 0},
      {"+5", 0},
      {"5 ", 0},
      {"\t5", 0},
      {"007", 7},
  };
  const struct {
    const char* key;
    int64_t (*ms)();
    int64_t def;
  } settings[] = {
      {"stream.relay_connect_ms", [] { return int64_t{stream_tun::RelayConnectTimeoutS()} * 1000; },
       int64_t{stream_tun::kRelayConnectTimeoutS} * 1000},
      {"stream.p2p_timeout_ms", stream_tun::P2PTimeoutMs, stream_tun::kP2PRaceMs},
      {"stream.p2p_timeout_ms", stream_tun::P2PNoFrameMs, stream_tun::kP2PNoFrameMs},
      {"stream.offline_wait_ms", stream_tun::OfflineWaitMs, stream_tun::kReopenOfflineWaitMs},
      {"stream.stun_lookup_ms", stream_tun::StunLookupMs, stream_tun::kStunLookupMs},
      {"stream.relay_retry_ms", stream_tun::RelayRetryMs, stream_tun::kRelayRetryMs},
      {"stream.preconnect_silence_ms", stream_tun::RelayPreConnectSilenceMs, stream_tun::kRelayPreConnectSilenceMs},
  };
  for (const auto& s : settings) {
    for (const auto& c : cases) {
      Quex_SetSetting(s.key, c.value);
      int64_t expected = c.ms ? c.ms : s.def;
      // The relay's connect time-out is in whole seconds, rounded up.
      if (std::string(s.key) == "stream.relay_connect_ms") expected = (expected + 999) / 1000 * 1000;
      // These two only shorten their default.
      const std::string key = s.key;
      if (key == "stream.relay_retry_ms" || key == "stream.preconnect_silence_ms") expected = std::min(expected, s.def);
      EXPECT_EQ(s.ms(), expected) << s.key << " = " << (c.value ? c.value : "(unset)");
    }
    Quex_SetSetting(s.key, nullptr);
  }
}

}  // namespace
