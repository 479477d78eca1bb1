// What one segment can make FFmpeg allocate while the recording reader opens
// and reads it. This program runs every allocation FFmpeg makes (av_malloc
// takes posix_memalign, av_realloc takes realloc) under a 200 MB limit: a
// larger request is refused, as a process short of memory would refuse it,
// and remembered. A segment is a few MB at most and held in memory whole, so
// nothing in it may make the demultiplexer ask for more than that.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
#include <libavutil/mem.h>
}

#include "QuellixPullStream/hls/HLSParser.h"
#include "QuellixPullStream/hls/HlsSegmentCheck.h"
#include "QuellixPullStream/hls/HlsTunables.h"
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
std::atomic<size_t> requested{0}; // bytes of all requests while watching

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
  requested.fetch_add(size, std::memory_order_relaxed);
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
      // A sample size for all samples: no bytes each, but each sample is
      // indexed; the segment must be large enough for them.
      {"one sample size for a thousand samples", "",
       withTable(table("stsz", be32(1000) + be32(1000))) + box("mdat", std::string(16000, '\0')), true},
      {"one sample size for a million samples", "", withTable(table("stsz", be32(1000) + be32(1000000))), false},
      {"two sync samples", "", withTable(table("stss", be32(2) + be32(1) + be32(26))), true},
      // A fragment's samples may take their sizes from defaults: no bytes each.
      {"trun of defaults", "", box("moof", box("traf", table("trun", be32(20)))) + box("mdat", std::string(320, '\0')),
       true},
      {"trun of defaults, the segment too short for them", "", box("moof", box("traf", table("trun", be32(20)))),
       false},
      // Runs that each fit but add up past the segment's bytes.
      {"runs adding up", "", box("moof", box("traf", table("trun", be32(1000)) + table("trun", be32(1000)))) +
       box("mdat", std::string(31000, '\0')), false},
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

namespace {

std::string seedsDir() {
  return std::string(getenv("QIV_FIXTURES_DIR") ? getenv("QIV_FIXTURES_DIR") : "") + "/fuzz/sdk_hls_segment_fuzzer/";
}

// A movie header, then one video track (id 1) whose sample table holds the
// given tables, with the given boxes (an edit list) in front of its media.
std::string videoMovie(const std::string& tables, const std::string& before_media = "") {
  const std::string mvhd = box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(10000) + std::string(80, '\0'));
  const std::string tkhd = box("tkhd", be32(0) + be32(0) + be32(0) + be32(1) + std::string(68, '\0'));
  const std::string mdhd = box("mdhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(0) + be32(0));
  const std::string hdlr = box("hdlr", be32(0) + be32(0) + "vide" + std::string(13, '\0'));
  const std::string stsd = box("stsd", be32(0) + be32(1) + avc1(""));
  return box("ftyp", "isom" + be32(0x200)) +
         box("moov", mvhd + box("trak", tkhd + before_media +
                                             box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + tables)))));
}

// One chunk of `samples` samples of one second each.
std::string oneChunk(uint32_t samples) {
  return table("stts", be32(1) + be32(samples) + be32(1)) + table("stsc", be32(1) + be32(1) + be32(samples) + be32(1)) +
         table("stco", be32(1) + be32(0));
}

std::string mdat(size_t bytes) { return box("mdat", std::string(bytes, '\x01')); }

// A fragment of track 1 whose samples take their size (16 bytes) from the
// fragment's defaults: runs of `samples` samples each, then its media.
std::string fragment(int runs, uint32_t samples, size_t media) {
  std::string traf = box("tfhd", be32(0x020010) + be32(1) + be32(16));
  for (int i = 0; i < runs; ++i) traf += box("trun", be32(0) + be32(samples));
  return box("moof", box("mfhd", be32(0) + be32(1)) + box("traf", traf)) + mdat(media);
}

// The initialisation segment of the fMP4 seed (as ffmpeg writes it).
std::string seedInit() {
  const std::string fmp4 = qivtest::readFile(seedsDir() + "fmp4");
  return fmp4.substr(0, fmp4.find("moof") - 4);
}

// An edit list of `edits` edits, each over the whole media.
std::string edits(uint32_t edits) {
  std::string list;
  for (uint32_t i = 0; i < edits; ++i) list += be32(10000) + be32(0) + be32(0x00010000);
  return box("edts", table("elst", be32(edits) + list));
}

// A segment whose tables each fit in their box but announce samples it does
// not hold: a constant sample size, a sync sample group, fragment runs that
// add up, edits that multiply the samples. Head is the initialisation
// segment when the case comes as one (the reader reads it with the segment
// as one source).
struct Bomb {
  const char* what;
  std::string head, body;
  // An initialisation segment that makes FFmpeg ask for gigabytes at once.
  bool hugeAsk = false;
  // What the refusal line says was over its bound.
  std::string says = "hls block refused, its ";
};

// A movie header, then one sound track (id 1) of 8 kHz A-law whose sample
// table holds the given tables; its sample description ends with the given
// boxes.
std::string soundMovie(const std::string& tables, const std::string& in_description = "") {
  const std::string mvhd = box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(10000) + std::string(80, '\0'));
  const std::string tkhd = box("tkhd", be32(0) + be32(0) + be32(0) + be32(1) + std::string(68, '\0'));
  const std::string mdhd = box("mdhd", be32(0) + be32(0) + be32(0) + be32(8000) + be32(0) + be32(0));
  const std::string hdlr = box("hdlr", be32(0) + be32(0) + "soun" + std::string(13, '\0'));
  // Reserved, reference, version 0, vendor; one channel of 16 bits at 8000 Hz.
  const std::string alaw = box("alaw", std::string(6, '\0') + std::string("\0\1", 2) + std::string(8, '\0') +
                                           std::string("\0\1\0\x10\0\0\0\0\x1f\x40\0\0", 12) + in_description);
  const std::string stsd = box("stsd", be32(0) + be32(1) + alaw);
  return box("ftyp", "qt  " + be32(0x200)) +
         box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + tables)))));
}
std::vector<Bomb> bombs() {
  std::vector<Bomb> b;
  const std::string stsz85 = oneChunk(85000000) + table("stsz", be32(1) + be32(85000000));
  b.push_back({"stsz of one size for 85 M samples", "", videoMovie(stsz85) + mdat(1000)});
  b.back().says = "hls block refused, its stsz box takes the samples FFmpeg may index to 85000000, past the ";
  b.push_back({"the same as initialisation segment", videoMovie(stsz85), mdat(1000), true});
  const std::string sgpd = box("sgpd", std::string("\x01\0\0\0", 4) + "sync" + be32(1) + be32(0x7FFFFFF0u) +
                                           std::string(4600, '\x13'));
  b.push_back({"sgpd of 0x7FFFFFF0 sync groups", "", videoMovie(oneChunk(1) + table("stsz", be32(1) + be32(1)) + sgpd)});
  b.push_back({"the same as initialisation segment", videoMovie(sgpd), mdat(16), true});
  const std::string init = seedInit();
  b.push_back({"400 runs of 60,000 samples in 67 kB", init, fragment(400, 60000, 60000)});
  b.push_back({"one run of as many samples as the segment has bytes", init, fragment(1, 1000000, 1000000)});
  std::string sizes;
  for (int i = 0; i < 10000; ++i) sizes += be32(1);
  b.push_back({"200 edits over 10,000 samples", "",
               videoMovie(oneChunk(10000) + table("stsz", be32(0) + be32(10000) + sizes), edits(200)) +
                   mdat(10000)});
  // Sound whose samples each last 1 (one stts entry) is indexed by its
  // chunks, 1024 samples a piece: one chunk of 2^31 samples is 2 M pieces.
  const std::string sound_time = table("stts", be32(1) + be32(0x80000000u) + be32(1));
  b.push_back({"one sound chunk of 2^31 samples", "",
               soundMovie(sound_time + table("stsc", be32(1) + be32(1) + be32(0x80000000u) + be32(1)) +
                          table("stco", be32(1) + be32(0)) + table("stsz", be32(1) + be32(0x80000000u))) +
                   mdat(1000)});
  b.back().says = "hls block refused, its stco box takes the samples FFmpeg may index to 13421773, past the ";
  // The same track's media type made picture by a hdlr among its sample
  // description's boxes: FFmpeg then indexes its 85 M samples one by one.
  b.push_back({"sound made picture inside its sample description", "",
               soundMovie(sound_time + table("stsc", be32(1) + be32(1) + be32(1) + be32(1)) +
                              table("stco", be32(1) + be32(0)) + table("stsz", be32(1) + be32(85000000)),
                          box("hdlr", be32(0) + be32(0) + "vide" + std::string(13, '\0'))) +
                   mdat(1000)});
  b.back().says = "hls block refused, its stsz box takes the samples FFmpeg may index to 85000000, past the ";
  return b;
}

std::mutex lines_m;
int lines = 0;
std::string said;
bool countLine(char* line, int length, long long) {
  std::lock_guard<std::mutex> lk(lines_m);
  ++lines;
  if (said.size() < 64 * 1024) said.append(line, static_cast<size_t>(length));
  return true;
}

struct Measured {
  size_t largest;
  int refused;
  int lines;
  double cpu_s;
  std::string said;
  size_t requested;
};

double threadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The reader on one source (initialisation segment and segment as one), with
// FFmpeg's allocations and the SDK log's lines watched.
Measured readWatched(const std::string& bytes, IHlsFrameSink* to = nullptr) {
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  NoSink none;
  IHlsFrameSink& sink = to ? *to : none;
  CHLSParser parser(&sink, "");
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);
  {
    std::lock_guard<std::mutex> lk(lines_m);
    lines = 0;
    said.clear();
  }
  ZanLog_SetSink(&countLine, 0);
  largest = 0;
  refused = 0;
  requested = 0;
  const double cpu = threadCpu();
  watching = true;
  parser.HandleHlsData(data.data(), static_cast<int>(data.size()));
  watching = false;
  const double used = threadCpu() - cpu;
  ZanLog_SetSink(nullptr, 0);
  SetLogLevel(level);
  std::lock_guard<std::mutex> lk(lines_m);
  return {largest.load(), refused.load(), lines, used, said, requested.load()};
}

// Each held case is refused before FFmpeg reads it: what FFmpeg asks for
// stays small, and the log tells the refusal in a few lines (before, each
// asked for up to 2 GB, or indexed and logged every announced sample).
TEST(HlsSegmentAllocation, SamplesASegmentDoesNotHoldAreRefused) {
#ifdef QIV_OWN_ALLOCATOR
  GTEST_SKIP() << "allocations are watched only with the system's allocator";
#endif
  for (const auto& c : bombs()) {
    SCOPED_TRACE(c.what);
    char bad[5];
    EXPECT_FALSE(hls_mp4_tables_fit(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(),
                                    reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(), bad));
    const Measured m = readWatched(c.head + c.body);
    EXPECT_EQ(m.refused, 0);
    EXPECT_LT(m.largest, 4u * 1024 * 1024);
    EXPECT_LE(m.lines, 10) << m.said.substr(0, 2000);
    EXPECT_NE(m.said.find(c.says), std::string::npos) << m.said.substr(0, 2000);
    printf("%s (%zu bytes): largest allocation %zu bytes, %.3f s CPU, %d log lines\n", c.what,
           c.head.size() + c.body.size(), m.largest, m.cpu_s, m.lines);
  }
}

// A segment within bounds whose every sample makes FFmpeg say the same: a
// few lines of each kind, then their count at the segment's end.
TEST(HlsSegmentAllocation, FfmpegsRepeatedLinesOfASegmentAreCounted) {
  const uint32_t samples = 60000;
  const std::string segment = seedInit() + fragment(1, samples, samples * 16);
  ASSERT_LE(samples, segment.size() / hls::kBytesPerIndexedSample);
  const Measured m = readWatched(segment);
  printf("%u samples (%zu bytes): largest allocation %zu bytes, %.3f s CPU, %d log lines\n", samples,
         segment.size(), m.largest, m.cpu_s, m.lines);
  EXPECT_LE(m.lines, hls::kFfmpegLinesPerSegment + 20) << m.said.substr(0, 4000);
  EXPECT_NE(m.said.find("more times: "), std::string::npos) << m.said.substr(0, 4000);
}

// A memory source for FFmpeg alone.
struct Memory {
  const std::string* bytes;
  size_t at;
};
int readMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  if (m->at >= m->bytes->size()) return AVERROR_EOF;
  const size_t n = std::min(static_cast<size_t>(size), m->bytes->size() - m->at);
  memcpy(buf, m->bytes->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}
int64_t seekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  if (whence & AVSEEK_SIZE) return static_cast<int64_t>(m->bytes->size());
  const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<int64_t>(m->at)
                       : (whence & ~AVSEEK_FORCE) == SEEK_END ? static_cast<int64_t>(m->bytes->size())
                                                                : 0;
  if (base + offset < 0 || base + offset > static_cast<int64_t>(m->bytes->size())) return AVERROR(EINVAL);
  m->at = static_cast<size_t>(base + offset);
  return static_cast<int64_t>(m->at);
}

// Behind the look: once the SDK has started, FFmpeg alone, reading a box
// that asks for gigabytes at once, asks no more than the ceiling.
TEST(HlsSegmentAllocation, AfterTheSdkStartsFfmpegAsksForNoMoreThanTheCeilingAtOnce) {
#ifdef QIV_OWN_ALLOCATOR
  GTEST_SKIP() << "allocations are watched only with the system's allocator";
#endif
  CHLSParser::Init();
  // What the SDK needs of FFmpeg at most is still given: a plane of an
  // 8192x8192 picture.
  void* plane = av_malloc(8192u * 8192u);
  EXPECT_NE(plane, nullptr);
  av_free(plane);
  int tried = 0;
  for (const auto& c : bombs()) {
    if (!c.hugeAsk) continue;
    ++tried;
    SCOPED_TRACE(c.what);
    const std::string bytes = c.head + c.body;
    Memory mem{&bytes, 0};
    AVFormatContext* ctx = avformat_alloc_context();
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(4096));
    AVIOContext* io = avio_alloc_context(buf, 4096, 0, &mem, &readMemory, nullptr, &seekMemory);
    ASSERT_TRUE(ctx && io);
    ctx->pb = io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_log_set_level(AV_LOG_QUIET);
    largest = 0;
    refused = 0;
    watching = true;
    if (avformat_open_input(&ctx, "", av_find_input_format("mov"), nullptr) == 0) avformat_close_input(&ctx);
    watching = false;
    av_log_set_level(AV_LOG_INFO);
    if (ctx) avformat_free_context(ctx);
    av_freep(&io->buffer);
    avio_context_free(&io);
    EXPECT_EQ(refused.load(), 0) << "largest request " << largest.load();
    EXPECT_LE(largest.load(), hls::kFfmpegMaxAlloc);
  }
  av_max_alloc(INT_MAX);  // as before, for the other tests of this program
  EXPECT_EQ(tried, 2);
}

}  // namespace

namespace {

// What a segment delivered: pictures, and sound as the engine gets it.
struct Delivered : IHlsFrameSink {
  int video = 0;
  int audio = 0;
  std::string sound;  // the sound frames' bytes, one after the other
  std::vector<int> sound_types;
  int OnHLSFrame(FRAME_INFO* f) override {
    if (f->bVideo) {
      ++video;
    } else {
      ++audio;
      sound.append(reinterpret_cast<const char*>(f->pBuf), static_cast<size_t>(f->size));
      if (sound_types.empty() || sound_types.back() != f->encType) sound_types.push_back(f->encType);
    }
    return 0;
  }
};

// One ffmpeg output: its options, then its file's name.
struct Output {
  std::string options;
  std::string name;
};

// Writes every output into `dir` in one ffmpeg run of the given inputs; true
// when ffmpeg ended well. A test's media are made together, each encoder on
// one thread: every ffmpeg start costs a few tenths of a CPU second (loading
// its libraries), and every encoder's threads more than its tiny pictures,
// which a starved machine stretches to seconds.
bool ffmpegWrites(const qivtest::TempDir& dir, const std::string& inputs, const std::vector<Output>& outputs) {
  std::string cmd = "ffmpeg -nostdin -v error " + inputs;
  for (const Output& o : outputs) cmd += " " + o.options + " '" + dir.file(o.name) + "'";
  std::string said;
  const int status = qivtest::runCommand(cmd + " 2>&1", &said);
  EXPECT_EQ(status, 0) << cmd << "\n" << said;
  return status == 0;
}

uint32_t rd32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Where the first box of the given type starts in [from, end) (npos: none).
size_t findBox(const std::string& s, const char* type, size_t from, size_t end) {
  for (size_t at = from; at + 8 <= end;) {
    const size_t size = rd32(s, at);
    if (size < 8) break;
    if (s.compare(at + 4, 4, type) == 0) return at;
    at += size;
  }
  return std::string::npos;
}

// An MP4 as ffmpeg writes it (its movie last), its movie holding its movie
// header and `copies` copies of its first track: every copy's samples are
// the same bytes in the media box.
std::string withTrackCopies(const std::string& mp4, int copies) {
  const size_t moov = findBox(mp4, "moov", 0, mp4.size());
  EXPECT_NE(moov, std::string::npos);
  if (moov == std::string::npos) return mp4;
  EXPECT_EQ(moov + rd32(mp4, moov), mp4.size()) << "the movie is not last";
  const size_t end = moov + rd32(mp4, moov);
  const size_t mvhd = findBox(mp4, "mvhd", moov + 8, end);
  const size_t trak = findBox(mp4, "trak", moov + 8, end);
  EXPECT_NE(trak, std::string::npos);
  if (mvhd == std::string::npos || trak == std::string::npos) return mp4;
  std::string inner = mp4.substr(mvhd, rd32(mp4, mvhd));
  const std::string track = mp4.substr(trak, rd32(mp4, trak));
  for (int i = 0; i < copies; ++i) inner += track;
  return mp4.substr(0, moov) + box("moov", inner);
}

// An MPEG-TS section's CRC, as writers put it.
std::string sectionCrc(const std::string& section) {
  const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), UINT32_MAX,
                              reinterpret_cast<const uint8_t*>(section.data()), section.size());
  return be32(av_bswap32(crc));
}

// A program map section of program 1 listing H.264 streams on the given PIDs.
std::string pmtSection(const std::vector<unsigned>& pids) {
  std::string streams;
  for (unsigned pid : pids) {
    streams += std::string{'\x1b', static_cast<char>(0xE0 | pid >> 8), static_cast<char>(pid & 0xFF), '\xf0', '\0'};
  }
  const size_t length = 9 + streams.size() + 4;  // after the length field
  std::string sec{'\x02', static_cast<char>(0xB0 | length >> 8), static_cast<char>(length & 0xFF), '\0', '\1',
                  '\xc1', '\0', '\0', static_cast<char>(0xE0 | pids[0] >> 8), static_cast<char>(pids[0] & 0xFF),
                  '\xf0', '\0'};
  sec += streams;
  return sec + sectionCrc(sec);
}

// A section in packets of the given PID, pointer field first.
std::string sectionPackets(unsigned pid, const std::string& section, int* cc) {
  std::string payload = std::string(1, '\0') + section;
  std::string out;
  for (size_t at = 0; at < payload.size(); at += 184) {
    std::string pkt{'\x47', static_cast<char>((at == 0 ? 0x40 : 0) | pid >> 8), static_cast<char>(pid & 0xFF),
                    static_cast<char>(0x10 | (*cc)++ % 16)};
    pkt += payload.substr(at, 184);
    pkt.resize(188, '\xff');
    out += pkt;
  }
  return out;
}

// An MPEG-TS as ffmpeg writes it (program map on PID 0x1000, its picture on
// 0x100), every program map packet replaced by one listing the given PIDs.
std::string withPmt(const std::string& ts, const std::vector<unsigned>& pids) {
  std::string out;
  int cc = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const unsigned pid = (static_cast<unsigned>(static_cast<uint8_t>(ts[at + 1])) & 0x1F) << 8 |
                         static_cast<uint8_t>(ts[at + 2]);
    out += pid == 0x1000 ? sectionPackets(0x1000, pmtSection(pids), &cc) : ts.substr(at, 188);
  }
  return out;
}

std::vector<unsigned> pidsFrom(unsigned first, int n) {
  std::vector<unsigned> pids;
  for (int i = 0; i < n; ++i) pids.push_back(first + static_cast<unsigned>(i));
  return pids;
}

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A segment holds the streams a camera sends: one with more tracks (or an
// MPEG-TS with more streams) is refused before FFmpeg probes it, which would
// open a decoder and decode a picture for each (300 one-picture 4K tracks
// cost gigabytes and a minute of CPU); whole segments of one and two
// streams, and of as many as allowed, still play.
TEST(HlsSegmentAllocation, ASegmentOfMoreStreamsThanACameraSendsIsRefusedBeforeFfmpegProbesIt) {
#ifdef QIV_OWN_ALLOCATOR
  GTEST_SKIP() << "allocations are watched only with the system's allocator";
#endif
  const int most = hls::kMaxSegmentStreams;
  qivtest::TempDir dir;
  ASSERT_TRUE(ffmpegWrites(dir,
                           "-f lavfi -i testsrc=size=3840x2160:rate=1 -f lavfi -i testsrc=size=160x120:rate=1 "
                           "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=8000 "
                           "-f lavfi -i testsrc=size=64x48:rate=25",
                           {{"-map 0:v -frames:v 1 -c:v libx264 -threads 1 -preset ultrafast -f mp4", "4k.mp4"},
                            {"-map 1:v -frames:v 1 -c:v libx264 -threads 1 -preset ultrafast -f mp4", "small.mp4"},
                            {"-map 2:v -map 3:a -t 1 -c:v libx264 -threads 1 -preset ultrafast -c:a aac -f mp4",
                             "av.mp4"},
                            {"-map 4:v -t 1 -c:v libx264 -threads 1 -preset ultrafast -f mpegts", "seg.ts"}}));
  const std::string pic4k = qivtest::readFile(dir.file("4k.mp4"));
  const std::string pic = qivtest::readFile(dir.file("small.mp4"));
  const std::string av = qivtest::readFile(dir.file("av.mp4"));
  const std::string ts = qivtest::readFile(dir.file("seg.ts"));
  ASSERT_FALSE(pic4k.empty() || pic.empty() || av.empty() || ts.empty());
  // PES packets (each a picture's start) on PIDs no program map lists.
  std::string stray_pes;
  for (unsigned pid = 0x300; pid < 0x300 + static_cast<unsigned>(most); ++pid) {
    std::string pkt{'\x47', static_cast<char>(0x40 | pid >> 8), static_cast<char>(pid & 0xFF), '\x10',
                    '\0', '\0', '\1', '\xe0', '\0', '\0', '\x80', '\0', '\0'};
    pkt.resize(188, '\xff');
    stray_pes += pkt;
  }
  const std::string too_many_tracks = "hls block refused, holds more than " + std::to_string(most) + " tracks";
  const std::string too_many_streams = "hls block refused, holds more than " + std::to_string(most) + " streams";
  const struct {
    const char* what;
    std::string bytes;
    int video;  // pictures delivered; 0: refused
    bool sound;
  } cases[] = {
      {"300 copies of a one-picture 4K track", withTrackCopies(pic4k, 300), 0, false},
      {"1,000 copies of a one-picture 160x120 track", withTrackCopies(pic, 1000), 0, false},
      {"one track more than allowed", withTrackCopies(pic, most + 1), 0, false},
      {"as many tracks as allowed", withTrackCopies(pic, most), 1, false},
      {"one picture track", pic, 1, false},
      {"picture and sound", av, 25, true},
      {"MPEG-TS as ffmpeg writes it", ts, 25, false},
      {"MPEG-TS listing as many streams as allowed", withPmt(ts, pidsFrom(0x100, most)), 25, false},
      {"MPEG-TS listing one stream more", withPmt(ts, pidsFrom(0x100, most + 1)), 0, false},
      {"MPEG-TS listing 60 streams in a map of two packets", withPmt(ts, pidsFrom(0x100, 60)), 0, false},
      {"MPEG-TS with PES packets on PIDs its map does not list", ts + stray_pes, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Delivered got;
    const double cpu = processCpu();
    const Measured m = readWatched(c.bytes, &got);
    printf("%s (%zu bytes): largest allocation %zu bytes, %zu bytes asked in all, %.3f s CPU (%.3f s the "
           "process), %d pictures\n",
           c.what, c.bytes.size(), m.largest, m.requested, m.cpu_s, processCpu() - cpu, got.video);
    EXPECT_EQ(m.refused, 0);
    if (c.video == 0) {
      EXPECT_EQ(got.video, 0);
      EXPECT_NE(m.said.find(c.what[0] == 'M' ? too_many_streams : too_many_tracks), std::string::npos)
          << m.said.substr(0, 2000);
      EXPECT_LT(m.largest, 16u * 1024 * 1024);
      EXPECT_LT(m.requested, 16u * 1024 * 1024);
    } else {
      EXPECT_EQ(got.video, c.video) << m.said.substr(0, 2000);
      EXPECT_EQ(got.audio > 0, c.sound);
      EXPECT_EQ(m.said.find("hls block refused"), std::string::npos) << m.said.substr(0, 2000);
    }
  }
}

// Plain (not fragmented) MOV segments as ffmpeg writes them, with 8 kHz
// G.711 or 16-bit PCM sound: one stsz sample per sound sample, 8,000 a
// second, which FFmpeg indexes by chunks, not one by one. They play with
// picture and sound, and the sound reaches the engine as it is in the
// segment (big-endian PCM turned round).
TEST(HlsSegmentAllocation, PlainMovSegmentsWithSoundReadByChunksPlayWithPictureAndSound) {
  const struct {
    const char* codec;
    const char* raw;  // ffmpeg's output format of the same sound as the engine takes it
    int type;
  } codecs[] = {
      {"pcm_alaw", "-c:a copy -f alaw", EncTypeG711A},
      {"pcm_mulaw", "-c:a copy -f mulaw", EncTypeG711U},
      {"pcm_s16le", "-c:a copy -f s16le", EncTypePCM8},
      {"pcm_s16be", "-c:a pcm_s16le -f s16le", EncTypePCM8},
  };
  const int lengths[] = {1, 4, 10};
  // Every segment in one ffmpeg run, then the sound of each as ffmpeg reads
  // it back from the segment in another.
  qivtest::TempDir dir;
  std::vector<Output> movs, raws;
  std::string segments;
  for (const auto& codec : codecs) {
    for (int seconds : lengths) {
      const std::string name = std::string(codec.codec) + "-" + std::to_string(seconds);
      movs.push_back({"-map 0:v -map 1:a -t " + std::to_string(seconds) +
                          " -c:v libx264 -threads 1 -preset ultrafast -c:a " + codec.codec + " -ar 8000 -ac 1 -f mov",
                      name + ".mov"});
      raws.push_back({"-map " + std::to_string(raws.size()) + ":a " + codec.raw, name + ".raw"});
      segments += " -i '" + dir.file(name + ".mov") + "'";
    }
  }
  ASSERT_TRUE(ffmpegWrites(dir, "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=8000", movs));
  ASSERT_TRUE(ffmpegWrites(dir, segments, raws));
  for (const auto& codec : codecs) {
    for (int seconds : lengths) {
      SCOPED_TRACE(std::string(codec.codec) + ", " + std::to_string(seconds) + " s");
      const std::string name = std::string(codec.codec) + "-" + std::to_string(seconds);
      const std::string segment = qivtest::readFile(dir.file(name + ".mov"));
      const std::string sound = qivtest::readFile(dir.file(name + ".raw"));
      ASSERT_EQ(sound.size(), static_cast<size_t>(8000 * seconds) * (codec.type == EncTypePCM8 ? 2 : 1));
      Delivered got;
      const Measured m = readWatched(segment, &got);
      printf("%s, %d s (%zu bytes): %d pictures, %zu bytes of sound in %d frames\n", codec.codec, seconds,
             segment.size(), got.video, got.sound.size(), got.audio);
      EXPECT_EQ(m.said.find("hls block refused"), std::string::npos) << m.said.substr(0, 2000);
      EXPECT_EQ(got.video, 25 * seconds);
      EXPECT_EQ(got.sound_types, std::vector<int>{codec.type});
      // All of it, but for what came before the first picture (the reader
      // starts at a key frame): at most one piece of 1024 samples.
      EXPECT_GE(got.sound.size() + 2048, sound.size());
      ASSERT_LE(got.sound.size(), sound.size());
      EXPECT_TRUE(got.sound == sound.substr(sound.size() - got.sound.size())) << "the sound differs";
    }
  }
}

}  // namespace
