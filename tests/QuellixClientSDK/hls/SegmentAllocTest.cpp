// What one segment can make FFmpeg allocate while the recording reader opens
// and reads it. This program runs every allocation FFmpeg makes (av_malloc
// takes posix_memalign, av_realloc takes realloc) under a 200 MB limit: a
// larger request is refused, as a process short of memory would refuse it,
// and remembered. A segment is a few MB at most and held in memory whole, so
// nothing in it may make the demultiplexer ask for more than that.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/hls/HlsSegmentCheck.h"
#include "TestEnv.h"
#include "common/ZanLog.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIV_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QIV_OWN_ALLOCATOR 1
#endif
#endif

namespace {

constexpr size_t kLimit = 200u * 1024 * 1024;
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};   // the largest request seen while watching
std::atomic<int> refused{0};      // requests over the limit while watching

}  // namespace

#ifndef QIV_OWN_ALLOCATOR
// A sanitizer brings its own allocator; these would bypass it.
namespace {

// True when the request may go on.
bool allowed(size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return true;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
  if (size <= kLimit) return true;
  refused.fetch_add(1);
  return false;
}

}  // namespace

extern "C" int posix_memalign(void** out, size_t align, size_t size) {
  using Fn = int (*)(void**, size_t, size_t);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
  if (!allowed(size)) return ENOMEM;
  return next(out, align, size);
}

extern "C" void* realloc(void* p, size_t size) {
  using Fn = void* (*)(void*, size_t);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "realloc"));
  if (!allowed(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return next(p, size);
}
#endif

namespace {

struct NoSink : IHlsFrameSink {
  int OnHLSFrame(FRAME_INFO*) override { return 0; }
};

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string box(const char* type, const std::string& body) {
  return be32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

// An MP4 header whose one track's sample table holds the given box.
std::string withTable(const std::string& table) {
  return box("ftyp", "isom" + be32(0x200)) +
         box("moov", box("trak", box("mdia", box("minf", box("stbl", table)))));
}

// A full box of a sample table: version and flags 0, then its fields.
std::string table(const char* type, const std::string& fields) { return box(type, be32(0) + fields); }

// A ctts of a few bytes announcing 268 million entries (2 GiB of table).
std::string bigCtts() { return table("ctts", be32(0x0FFFFFF0u)); }

// A media's boxes down to its sample table, holding the given box.
std::string withStbl(const std::string& inner) { return box("mdia", box("minf", box("stbl", inner))); }

// A sample description of H.264 video: its fields, then the given boxes.
std::string avc1(const std::string& boxes) {
  return box("avc1", std::string(6, '\0') + std::string("\0\1", 2) + std::string(70, '\0') + boxes);
}

// A sample description of AAC audio: its fields, then the given boxes.
std::string mp4a(const std::string& boxes) {
  return box("mp4a", std::string(6, '\0') + std::string("\0\1", 2) + std::string(8, '\0') +
                         std::string("\0\2\0\x10\0\0\0\0\x1f\x40\0\0", 12) + boxes);
}

// An elementary stream descriptor whose decoder configuration announces 256 MiB.
std::string bigEsds() {
  return box("esds", be32(0) + std::string("\x03\x80\x80\x80\x22\x00\x01\x00", 8) +
                         std::string("\x04\x80\x80\x80\x14\x40\x15", 7) + std::string(11, '\0') +
                         std::string("\x05\xff\xff\xff\x7f\x12\x10", 7));
}

// An MP4 header whose movie holds the given boxes.
std::string movie(const std::string& inner) { return box("ftyp", "isom" + be32(0x200)) + box("moov", inner); }

TEST(HlsSegmentAllocation, ASegmentCannotMakeFfmpegAskForMoreThanItCouldHold) {
#ifdef QIV_OWN_ALLOCATOR
  GTEST_SKIP() << "allocations are watched only with the system's allocator";
#endif
  SetLogLevel(LS_NONE);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      // 12 bytes: an ftyp box that announces almost 2 GiB.
      {"ftyp of 2 GiB", be32(0x7FFFFFF8u) + "ftypisom"},
      // The same with a 64-bit size.
      {"ftyp of 64-bit size", be32(1) + "ftyp" + std::string("\x00\x00\x00\x00\x7f\xff\xff\xf0", 8) + "isom"},
      // Sample tables of a few bytes announcing hundreds of millions of entries.
      {"ctts", withTable(table("ctts", be32(0x0FFFFFF0u)))},
      {"stss", withTable(table("stss", be32(0x1FFFFFF0u)))},
      // The demultiplexer reads a file whatever box comes first: one it does
      // not know, or one of the old QuickTime kinds, in front of the ctts case.
      {"zzzz then ctts", box("zzzz", "") + withTable(bigCtts())},
      {"pict then ctts", box("pict", "") + withTable(bigCtts())},
      // It reads a table wherever it meets one in a list of boxes it reads...
      {"ctts in udta", movie(box("trak", box("udta", bigCtts())))},
      {"ctts in tref", movie(box("trak", box("tref", bigCtts())))},
      {"ctts in dinf", movie(box("trak", box("mdia", box("minf", box("dinf", bigCtts())))))},
      {"ctts in ilst", movie(box("trak", box("ilst", bigCtts())))},
      {"ctts in sinf and schi", movie(box("trak", box("sinf", box("schi", bigCtts()))))},
      {"ctts in meta after its hdlr", movie(box("trak", box("meta", be32(0) + box("hdlr", std::string(24, '\0')) +
                                                                       bigCtts())))},
      // ...after the fields of a sample description...
      {"ctts in a sample description", movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + avc1(bigCtts())))))},
      // ...in a movie header kept in a free or hoov box...
      {"ctts in a hoov movie", box("ftyp", "isom" + be32(0x200)) +
                                   box("hoov", box("mvhd", std::string(100, '\0')) + box("trak", withStbl(bigCtts())))},
      {"ctts in a free movie", box("ftyp", "isom" + be32(0x200)) +
                                   box("free", box("mvhd", std::string(100, '\0')) + box("trak", withStbl(bigCtts())))},
      // ...and metadata keys are counted the same way.
      {"keys", movie(box("meta", be32(0) + box("hdlr", be32(0) + be32(0) + "mdta" + std::string(12, '\0')) +
                                     box("keys", be32(0) + be32(0x0FFFFFF0u))))},
      // The decoder configuration of an elementary stream descriptor is
      // allocated at the length it announces, in a track or a sample description.
      {"esds", movie(box("trak", bigEsds()))},
      {"esds in a sample description", movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + mp4a(bigEsds())))))},
      // A subtitle sample description's fields are allocated at the size it announces.
      {"tx3g larger than its box", movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + be32(0x0FFFFFF0u) +
                                                                           "tx3g" + std::string(48, '\0')))))},
      // A compressed movie header announces the size it inflates to.
      {"cmov", movie(box("cmov", box("dcom", "zlib") +
                                     box("cmvd", be32(0x7FFFFFF0u) + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
    NoSink sink;
    CHLSParser parser(&sink, "");
    largest = 0;
    refused = 0;
    watching = true;
    parser.HandleHlsData(data.data(), static_cast<int>(data.size()));
    watching = false;
    EXPECT_EQ(refused.load(), 0) << "largest request " << largest.load() << " bytes for a segment of "
                                 << data.size();
    EXPECT_LT(largest.load(), kLimit);
    printf("%s (%zu bytes): largest allocation %zu bytes\n", c.what, data.size(), largest.load());
  }
}

}  // namespace

namespace {

// What the look before opening refuses, and what it lets through: tables as
// writers make them, of any length, pass; only a table announcing more
// entries than its box holds is refused.
TEST(HlsSegmentAllocation, OnlyTablesAnnouncingMoreThanTheyHoldAreRefused) {
  const std::string seeds =
      std::string(getenv("QIV_FIXTURES_DIR") ? getenv("QIV_FIXTURES_DIR") : "") + "/fuzz/sdk_hls_segment_fuzzer/";
  const std::string fmp4 = qivtest::readFile(seeds + "fmp4");
  ASSERT_GT(fmp4.size(), 1000u);
  // A whole MP4 as ffmpeg writes it: sample descriptions with their boxes,
  // metadata in udta, meta and ilst, tables of every kind.
  const std::string mp4 = qivtest::readFile(seeds + "mp4_tables");
  ASSERT_GT(mp4.size(), 1000u);
  const struct {
    const char* what;
    std::string head, body;
    bool fits;
  } cases[] = {
      {"an fMP4 segment as ffmpeg writes it", "", fmp4, true},
      {"the same split as initialisation segment and fragment", fmp4.substr(0, fmp4.find("moof") - 4),
       fmp4.substr(fmp4.find("moof") - 4), true},
      {"a whole MP4 as ffmpeg writes it", "", mp4, true},
      {"the same behind a box of an unknown kind", "", box("zzzz", "") + mp4, true},
      {"MPEG-TS", "", std::string("\x47\x40\x00\x10", 4) + std::string(184, '\xff'), true},
      {"a table that fits in a sample description", "",
       movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + avc1(table("stss", be32(1) + be32(1))))))), true},
      {"a table that does not", "",
       movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + avc1(table("stss", be32(2) + be32(1))))))), false},
      {"an esds as writers make it", "",
       movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + mp4a(box("esds", be32(0) +
           std::string("\x03\x19\x00\x01\x00\x04\x11\x40\x15", 9) + std::string(11, '\0') +
           std::string("\x05\x02\x12\x10\x06\x01\x02", 7))))))), true},
      {"a sample description larger than its box", "",
       movie(box("trak", withStbl(box("stsd", be32(0) + be32(1) + be32(0x1000) + "tx3g" + std::string(48, '\0'))))),
       false},
      {"ctts behind a box of an unknown kind", "", box("zzzz", "") + withTable(bigCtts()), false},
      {"ctts in udta", "", movie(box("trak", box("udta", bigCtts()))), false},
      {"boxes nested past what FFmpeg reads", "",
       movie(box("udta", box("udta", box("udta", box("udta", box("udta", box("udta", box("udta", box("udta",
             box("udta", box("udta", box("udta", box("udta", box("udta", "")))))))))))))), false},
      {"one sample size for a million samples", "", withTable(table("stsz", be32(1000) + be32(1000000))), true},
      {"two sync samples", "", withTable(table("stss", be32(2) + be32(1) + be32(26))), true},
      // A fragment's samples may take their sizes from defaults: no bytes each.
      {"trun of defaults", "", box("moof", box("traf", table("trun", be32(20)))), true},
      {"trun of defaults past the segment", "", box("moof", box("traf", table("trun", be32(1000000)))), false},
      {"trun of sizes", "", box("moof", box("traf", box("trun", be32(0x200) + be32(2) + be32(5) + be32(6)))), true},
      {"trun of sizes, one missing", "", box("moof", box("traf", box("trun", be32(0x200) + be32(3) + be32(5) +
                                                                                   be32(6)))),
       false},
      {"stss one entry short", "", withTable(table("stss", be32(3) + be32(1) + be32(26))), false},
      {"ctts in the initialisation segment", withTable(table("ctts", be32(0x0FFFFFF0u))), "", false},
      {"elst of version 1", "", box("moov", box("trak", box("edts", box("elst", std::string("\x01\0\0\0", 4) +
                                                                                   be32(1) + std::string(12, '\0'))))),
       false},
  };
  for (const auto& c : cases) {
    char bad[5];
    EXPECT_EQ(hls_mp4_tables_fit(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(),
                                 reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), bad),
              c.fits)
        << c.what << " (" << bad << ")";
  }
}

}  // namespace
