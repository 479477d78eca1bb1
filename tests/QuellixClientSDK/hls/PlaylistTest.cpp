// Playlist parsing, address resolution, segment decryption and the fetch.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "PeakMemory.h"
#include "HlsEnv.h"
#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/hls/HlsPlaylist.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "TestEnv.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Whether a fetch brought exactly the bytes wanted; when not, the sizes and
// where they first differ (a segment is tens of kilobytes of binary).
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got, const std::string& want) {
  const size_t common = std::min(got.size(), want.size());
  size_t at = 0;
  while (at < common && got[at] == static_cast<uint8_t>(want[at])) ++at;
  if (at == common && got.size() == want.size()) return ::testing::AssertionSuccess();
  const auto* w = reinterpret_cast<const uint8_t*>(want.data());
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size() << " were wanted, first apart at byte "
                                       << at << ": " << hex(got.data() + at, std::min<size_t>(16, got.size() - at))
                                       << " instead of " << hex(w + at, std::min<size_t>(16, want.size() - at));
}

TEST(HlsPlaylist, AddressesResolveAgainstThePlaylist) {
  const std::string pl = "https://cdn.example:8443/vod/index.m3u8?token=abc&x=1";
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"seg1.ts", "https://cdn.example:8443/vod/seg1.ts"},
      {"/vod/seg1.ts", "https://cdn.example:8443/vod/seg1.ts"},
      {"sub/seg1.ts?sig=9", "https://cdn.example:8443/vod/sub/seg1.ts?sig=9"},
      {"https://other.example/a/seg1.ts?t=1", "https://other.example/a/seg1.ts?t=1"},
      {"http://other.example/seg1.ts", "http://other.example/seg1.ts"},
  };
  for (auto& c : cases) EXPECT_EQ(hls_resolve_url(pl, c.ref), c.want) << c.ref;
}

TEST(HlsPlaylist, TypeOfTheText) {
  EXPECT_EQ(get_playlist_type("#EXTM3U\n#EXTINF:1,\na.ts\n"), HLS_MEDIA_PLAYLIST);
  EXPECT_EQ(get_playlist_type("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"), HLS_MASTER_PLAYLIST);
  EXPECT_EQ(get_playlist_type("<html>not found</html>"), HLS_PLAYLIST_UNUSABLE);
  EXPECT_EQ(get_playlist_type("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"),
            HLS_PLAYLIST_UNUSABLE);
}

TEST(HlsPlaylist, SegmentsCarryTheKeyInForceAndTheMapIsResolved) {
  hls_media_playlist pl;
  pl.url = "https://h.example/rec/cam1/index.m3u8?token=t";
  pl.source =
      "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXT-X-MAP:URI=\"init.mp4\"\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x000102030405060708090A0B0C0D0E0F\r\n"
      "#EXTINF:10.000,\r\nseg0.m4s\r\n\r\n"
      "#EXTINF:4.5,\r\nseg1.m4s\r\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\r\n#EXTINF:2,\r\n/abs/seg2.m4s\r\n"
      "#EXT-X-KEY:METHOD=NONE\r\n#EXTINF:1,\r\nseg3.m4s\r\n"
      "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k3\",IV=0xff\r\n#EXTINF:-3,\r\nseg4.m4s\r\n#EXT-X-ENDLIST\r\n";
  ASSERT_EQ(handle_hls_media_playlist(nullptr, &pl), 0);
  ASSERT_EQ(pl.count, 5);
  EXPECT_EQ(pl.fmp4_url, "https://h.example/rec/cam1/init.mp4");
  EXPECT_TRUE(pl.encryption);
  const auto& s = pl.media_segment;
  EXPECT_EQ(s[0].url, "https://h.example/rec/cam1/seg0.m4s");
  EXPECT_EQ(s[2].url, "https://h.example/abs/seg2.m4s");
  EXPECT_EQ(s[0].sequence_number, 7);
  EXPECT_EQ(s[4].sequence_number, 11);
  EXPECT_FLOAT_EQ(s[0].duration, 10.0f);
  EXPECT_FLOAT_EQ(s[1].duration, 4.5f);
  EXPECT_FLOAT_EQ(s[4].duration, 0.0f);  // a negative duration counts as none
  EXPECT_EQ(s[0].encryptiontype, HLS_ENC_AES128);
  EXPECT_EQ(hex(s[0].enc_aes.iv_value, 16), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(hex(s[1].enc_aes.iv_value, 16), "000102030405060708090a0b0c0d0e0f");
  // A key tag without IV decrypts with a zero IV.
  EXPECT_EQ(s[2].encryptiontype, HLS_ENC_AES128);
  EXPECT_FALSE(s[2].enc_aes.iv_is_static);
  EXPECT_EQ(hex(s[2].enc_aes.iv_value, 16), std::string(32, '0'));
  EXPECT_EQ(s[3].encryptiontype, HLS_ENC_NONE);
  EXPECT_EQ(s[4].encryptiontype, HLS_ENC_SAMPLE_AES);
  EXPECT_EQ(hex(s[4].enc_aes.iv_value, 16), std::string(30, '0') + "ff");
}

TEST(HlsPlaylist, SegmentsAndDistinctKeysAreCappedAndKeysAreOnlyCollected) {
  const struct {
    const char* what;
    int segments;
    int keys;       // distinct key addresses, one tag before each of the first segments
    bool shared;    // every tag names the same key
    int want_segments;
    int want_keys;
  } cases[] = {
      {"a day of segments", hls::kMaxSegments, 0, false, hls::kMaxSegments, 0},
      {"more than a day", hls::kMaxSegments + 500, 0, false, hls::kMaxSegments, 0},
      {"a key per segment", 100, 100, false, 100, 100},
      {"too many keys", hls::kMaxDistinctKeys + 10, hls::kMaxDistinctKeys + 10, false, hls::kMaxDistinctKeys,
       hls::kMaxDistinctKeys},
      {"one key named again and again", 200, 200, true, 200, 1},
  };
  for (auto& c : cases) {
    hls_media_playlist pl;
    pl.url = "https://h.example/rec/index.m3u8";
    pl.source = "#EXTM3U\n";
    for (int i = 0; i < c.segments; ++i) {
      if (i < c.keys) {
        pl.source += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + std::to_string(c.shared ? 0 : i) + ".bin\"\n";
      }
      pl.source += "#EXTINF:2,\nseg" + std::to_string(i) + ".ts\n";
    }
    // The handle is never used: a fetch would fail the test on this address.
    CURL* h = curl_easy_init();
    ASSERT_EQ(handle_hls_media_playlist(h, &pl), 0) << c.what;
    curl_easy_cleanup(h);
    EXPECT_EQ(pl.count, c.want_segments) << c.what;
    EXPECT_EQ(pl.media_segment.size(), static_cast<size_t>(c.want_segments)) << c.what;
    ASSERT_EQ(pl.keys.size(), static_cast<size_t>(c.want_keys)) << c.what;
    for (auto& k : pl.keys) EXPECT_FALSE(k.fetched) << c.what;
    if (c.keys > 0) {
      const auto& last = pl.media_segment.back();
      EXPECT_EQ(last.key_index, c.shared ? 0 : c.want_keys - 1) << c.what;
      EXPECT_EQ(pl.keys[static_cast<size_t>(last.key_index)].url,
                "https://h.example/rec/k" + std::to_string(c.shared ? 0 : c.want_keys - 1) + ".bin")
          << c.what;
    }
  }
}

TEST(HlsPlaylist, NotAMediaPlaylistGivesOne) {
  hls_media_playlist pl;
  pl.url = "https://h.example/a.m3u8";
  pl.source = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\nlow.m3u8\n";
  EXPECT_EQ(handle_hls_media_playlist(nullptr, &pl), 1);
  EXPECT_EQ(pl.count, 0);
}

TEST(HlsPlaylist, PaddingCheck) {
  uint8_t b[32];
  const struct {
    int len;
    int last;     // value of the last byte
    int fill;     // how many bytes before it carry the same value
    int want;
  } cases[] = {
      {16, 1, 0, 15}, {16, 16, 15, 0}, {32, 4, 3, 28}, {16, 0, 0, -1},
      {16, 17, 15, -1}, {16, 4, 2, -1}, {15, 1, 0, -1}, {0, 1, 0, -1},
  };
  for (auto& c : cases) {
    memset(b, 0xAA, sizeof b);
    if (c.len > 0) {
      b[c.len - 1] = static_cast<uint8_t>(c.last);
      for (int i = 0; i < c.fill; ++i) b[c.len - 2 - i] = static_cast<uint8_t>(c.last);
    }
    EXPECT_EQ(hls_pkcs7_unpadded_length(b, c.len), c.want) << c.len << "/" << c.last << "/" << c.fill;
  }
}

TEST(HlsPlaylist, DecryptionMatchesOpensslAndKeepsWholeBlocksOfACutSegment) {
  qivtest::TempDir dir;
  const std::string plain = "The quick brown fox jumps over the lazy dog, twice over: 0123456789";
  ASSERT_TRUE(qivtest::writeFile(dir.file("p"), plain));
  const std::string key = "000102030405060708090a0b0c0d0e0f", iv = "f0e0d0c0b0a090807060504030201000";
  ASSERT_EQ(qivtest::runCommand("openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -in '" + dir.file("p") +
                                "' -out '" + dir.file("c") + "'"),
            0);
  const std::string c = qivtest::readFile(dir.file("c"));
  ASSERT_EQ(c.size(), 80u);
  uint8_t k[16], v[16];
  ASSERT_TRUE(str_to_bin(k, key.c_str(), 16));
  ASSERT_TRUE(str_to_bin(v, iv.c_str(), 16));
  std::vector<uint8_t> out;
  const auto* cb = reinterpret_cast<const uint8_t*>(c.data());
  ASSERT_EQ(hls_aes128_decrypt(k, v, cb, 80, &out), static_cast<int>(plain.size()));
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  // Cut short: the whole blocks that arrived, nothing more.
  ASSERT_EQ(hls_aes128_decrypt(k, v, cb, 50, &out), 48);
  EXPECT_EQ(std::string(out.begin(), out.end()), plain.substr(0, 48));
  EXPECT_EQ(hls_aes128_decrypt(k, v, cb, 10, &out), -1);
  // A wrong key leaves padding that does not check: the bytes stay as they are.
  k[0] ^= 1;
  EXPECT_EQ(hls_aes128_decrypt(k, v, cb, 80, &out), 80);
}

TEST(HlsDownload, ErrorAnswersAndSchemesOtherThanHttpsAreFailures) {
  ASSERT_NE(hlstest::cloud(), nullptr);
  CURL* h = curl_easy_init();
  std::vector<uint8_t> out;
  EXPECT_GT(get_data_from_url(h, hlstest::base() + "/vod/h264_ts/index.m3u8?token=a", &out, HLS_KIND_PLAYLIST), 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 7), "#EXTM3U");
  EXPECT_EQ(get_data_from_url(h, hlstest::base() + "/vod/h264_ts/key.bin", &out, HLS_KIND_KEY), 16);
  // A 404 body is not data.
  EXPECT_EQ(get_data_from_url(h, hlstest::base() + "/vod/h264_ts/nothing.ts", &out, HLS_KIND_BINARY), 0);
  EXPECT_TRUE(out.empty());
  // Only https is fetched: a key or a segment on plain http is not even asked for.
  const int plain_before = hlstest::plainRequestCount();
  EXPECT_EQ(get_data_from_url(h, hlstest::plainBase() + "/key-over-http", &out, HLS_KIND_KEY), 0);
  EXPECT_EQ(get_data_from_url(h, hlstest::plainBase() + "/vod/h264_ts/seg0.ts", &out, HLS_KIND_BINARY), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(hlstest::plainRequestCount(), plain_before);
  qivtest::TempDir dir;
  ASSERT_TRUE(qivtest::writeFile(dir.file("local.ts"), "local bytes"));
  EXPECT_EQ(get_data_from_url(h, "file://" + dir.file("local.ts"), &out, HLS_KIND_BINARY), 0);
  EXPECT_TRUE(out.empty());
  curl_easy_cleanup(h);
}

// Redirects between https addresses are followed, a few; one to plain http
// is refused without a request in the clear; an answer that is not 2xx after
// them is never content; a key is exactly 16 bytes.
TEST(HlsDownload, RedirectsAndStatusesDecideWhatIsContent) {
  ASSERT_NE(hlstest::cloud(), nullptr);
  const std::string key = qivtest::readFile(hlstest::mediaDir() + "/key.bin");
  ASSERT_EQ(key.size(), 16u);
  const std::string seg = qivtest::readFile(hlstest::mediaDir() + "/h264_ts/seg1.ts");
  ASSERT_GT(seg.size(), 188u);
  const struct {
    const char* path;
    int kind;
    const std::string* want;  // null: the fetch fails
  } cases[] = {
      {"/hop/4/vod/h264_ts/key.bin", HLS_KIND_KEY, &key},     // five redirects
      {"/hop/4/vod/h264_ts/seg1.ts", HLS_KIND_BINARY, &seg},
      {"/hop/5/vod/h264_ts/seg1.ts", HLS_KIND_BINARY, nullptr},  // six
      {"/tohttp/vod/h264_ts/seg1.ts", HLS_KIND_BINARY, nullptr},
      {"/tohttp/key-over-http", HLS_KIND_KEY, nullptr},
      {"/hop/1/tohttp/vod/h264_ts/seg1.ts", HLS_KIND_BINARY, nullptr},
      {"/bare302/10", HLS_KIND_BINARY, nullptr},  // a 302 without an address
      {"/bare302/32", HLS_KIND_KEY, nullptr},     // its body starts with the key
      {"/keylen/32", HLS_KIND_KEY, nullptr},
      {"/keylen/15", HLS_KIND_KEY, nullptr},
      {"/keylen/16", HLS_KIND_KEY, &key},
      // A redirect's own body is never content: one larger than a key (or
      // any announced length a key may have) does not count against it;
      // the answer it leads to still does.
      {"/fat302/5120/vod/h264_ts/key.bin", HLS_KIND_KEY, &key},
      {"/fat302/5120/vod/h264_ts/seg1.ts", HLS_KIND_BINARY, &seg},
      {"/fat302/5120/keylen/32", HLS_KIND_KEY, nullptr},
  };
  CURL* h = curl_easy_init();
  const int plain_before = hlstest::plainRequestCount();
  for (const auto& c : cases) {
    std::vector<uint8_t> out{1, 2, 3};
    const int n = get_data_from_url(h, hlstest::base() + c.path, &out, c.kind);
    if (c.want) {
      EXPECT_EQ(n, static_cast<int>(c.want->size())) << c.path;
      EXPECT_TRUE(sameBytes(out, *c.want)) << c.path;
    } else {
      EXPECT_EQ(n, 0) << c.path;
      EXPECT_TRUE(out.empty()) << c.path;
    }
  }
  EXPECT_EQ(hlstest::plainRequestCount(), plain_before);
  curl_easy_cleanup(h);
}

// Peak resident memory of this process since the last reset (kB).
long peakKb() {
  const long long bytes = qivtest::peakMemory();
  return bytes < 0 ? -1 : static_cast<long>(bytes / 1024);
}

// A body larger than a fetch keeps is refused before it is read: a key
// announced or streamed at 1 GiB costs next to nothing, a picture announced
// at 1 GiB too; one streamed without a length stops at the cap.

TEST(HlsDownload, OversizedAnswersAreRefusedBeforeTheyFillMemory) {
#ifdef QIV_SANITIZED_MEMORY
  // A sanitizer keeps freed memory in quarantine and shadows every byte:
  // resident memory no longer tells what the fetch kept.
  GTEST_SKIP() << "resident memory is not meaningful under a sanitizer";
#endif
  ASSERT_NE(hlstest::cloud(), nullptr);
  const struct {
    const char* path;
    int kind;
    long max_growth_kb;
  } cases[] = {
      {"/huge/len/key", HLS_KIND_KEY, 8 * 1024},
      {"/huge/chunked/key", HLS_KIND_KEY, 8 * 1024},
      {"/huge/len/pic", HLS_KIND_BINARY, 8 * 1024},
      // Streamed without a length: at most the cap, held once and grown by doubling.
      {"/huge/chunked/pic", HLS_KIND_BINARY, 2 * hls::kMaxDownloadBytes / 1024 + 8 * 1024},
  };
  CURL* h = curl_easy_init();
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    if (!qivtest::resetPeakMemory()) GTEST_SKIP() << "the peak memory cannot be reset here";
    const long before = peakKb();
    EXPECT_EQ(get_data_from_url(h, hlstest::base() + c.path, &out, c.kind), 0) << c.path;
    const long growth = peakKb() - before;
    EXPECT_TRUE(out.empty()) << c.path;
    EXPECT_LT(growth, c.max_growth_kb) << c.path;
    printf("%s: peak grew by %ld kB\n", c.path, growth);
  }
  curl_easy_cleanup(h);
}

}  // namespace

namespace {

struct NoSink : IHlsFrameSink {
  int OnHLSFrame(FRAME_INFO*) override { return 0; }
};

TEST(HlsParserAlone, SeekWithoutBlocksOrBeforeTheStartChangesNothing) {
  NoSink sink;
  CHLSParser p(&sink, "https://127.0.0.1:9/none.m3u8");
  EXPECT_EQ(p.Seek(1500), -1);
  EXPECT_EQ(p.Seek(-1), -1);
  EXPECT_EQ(p.CurrentIndex(), 0);
  EXPECT_EQ(p.Play(), -1);
  EXPECT_EQ(p.NextBlock(), -1);
  EXPECT_EQ(p.GetDuration(), 0);
}

}  // namespace
