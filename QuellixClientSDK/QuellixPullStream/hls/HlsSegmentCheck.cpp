#include "QuellixPullStream/hls/HlsSegmentCheck.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QuellixPullStream/hls/HlsTunables.h"

namespace {

// head followed by body, read as one.
struct Source {
  const uint8_t* head;
  size_t head_size;
  const uint8_t* body;
  size_t body_size;
  size_t size() const { return head_size + body_size; }
  uint8_t at(size_t i) const { return i < head_size ? head[i] : body[i - head_size]; }
  uint32_t be32(size_t i) const {
    return static_cast<uint32_t>(at(i)) << 24 | static_cast<uint32_t>(at(i + 1)) << 16 |
           static_cast<uint32_t>(at(i + 2)) << 8 | at(i + 3);
  }
  uint64_t be64(size_t i) const { return static_cast<uint64_t>(be32(i)) << 32 | be32(i + 4); }
  bool type_is(size_t i, const char* t) const {
    for (int k = 0; k < 4; ++k) {
      if (at(i + static_cast<size_t>(k)) != static_cast<uint8_t>(t[k])) return false;
    }
    return true;
  }
};

bool type_in(const Source& s, size_t at, const char* const* list) {
  for (; *list; ++list) {
    if (s.type_is(at, *list)) return true;
  }
  return false;
}

// Boxes whose payload FFmpeg's MP4 reader reads as a list of boxes, and in
// which any box it knows is read, a sample table too (the reader looks a box
// up by its type alone, not by where it stands).
const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "mvex", "moof", "traf", "mfra",
                                   "dinf", "tref", "udta", "sinf", "schi", "ilst", "wave", nullptr};
// Boxes read as the movie header when they hold one (an mvhd or a cmov first).
const char* const kMovieHolders[] = {"free", "hoov", nullptr};
const char* const kMovieFirst[] = {"mvhd", "cmov", nullptr};
// Boxes that announce a count of entries and are read as tables (table_fits).
// An esds's decoder configuration, whose length FFmpeg allocates, counts as
// one too.
const char* const kTables[] = {"stts", "ctts", "co64", "stss", "stps", "stco", "stsc", "elst", "stsz", "stz2",
                               "sbgp", "sgpd", "trun", "saio", "saiz", "senc", "tfra", "keys", "esds", nullptr};
// FFmpeg reads no more entries of a sample description.
constexpr uint64_t kMaxDescriptions = 1024;

int popcount_bits(uint32_t v) { return __builtin_popcount(v); }

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

constexpr uint32_t fourcc(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
}

// What the tables announce FFmpeg will index, over the whole source. FFmpeg
// gives a sample table to the last track opened (a table before any track,
// counted here all the same, to none). A track's index holds its samples
// once for each edit: its edit list is applied by copying the samples each
// edit covers. The fragments' runs add their samples to their tracks'
// indexes.
//
// FFmpeg indexes a track per sample (one entry per stsz sample), except a
// sound track whose time table (stts) is one entry of duration 1 (each
// sample one sound sample, as uncompressed and G.711 sound is written):
// that one it indexes by chunks (stco), each chunk cut into pieces of 1024
// sound samples, or of whole frames of the codec (at least 160 samples
// each), the stsz count unused. A track known to be such sound is counted
// by its pieces alone, one that cannot be (no such stts, or surely
// picture) by its samples alone, any other by the larger of both counts.
struct Tally {
  uint64_t samples = 0;    // the open track's stsz and stz2 counts
  uint64_t chunks = 0;     // its stco and co64 counts
  uint64_t per_chunk = 0;  // its largest samples per chunk (stsc)
  uint64_t edits = 0;      // its edit list entries
  uint64_t closed = 0;     // entries of the tracks before it
  uint64_t runs = 0;       // samples of fragments and of their encryption info
  int tracks = 0;          // trak boxes met
  // The open track's media type as FFmpeg takes it from its hdlr boxes (the
  // last one naming vide, soun, subp or clcp; 0: none); unsure when a hdlr
  // turned up inside a sample description, where FFmpeg may read it.
  uint32_t kind = 0;
  bool kind_unsure = false;
  // Its stts boxes (FFmpeg keeps the last): one of a single entry of
  // duration 1 met, and one of any other shape met.
  bool stts_unit = false;
  bool stts_other = false;

  bool sound_by_chunks() const { return kind == fourcc("soun") && !kind_unsure && stts_unit && !stts_other; }
  bool per_sample() const { return !stts_unit || (kind == fourcc("vide") && !kind_unsure); }
  // FFmpeg's pieces: at least 160 samples each, one more for the rest of a
  // chunk. (FFmpeg refuses a track whose stsc names a chunk past its last,
  // so its chunks are the stco count.)
  uint64_t open_track() const {
    const uint64_t by_chunks = sat_mul(chunks, per_chunk / 160 + 1);
    const uint64_t n = sound_by_chunks() ? by_chunks
                       : per_sample()    ? samples
                       : samples > by_chunks ? samples
                                             : by_chunks;
    return sat_mul(n, edits > 1 ? edits : 1);
  }
  void close_track() {
    closed = sat_add(closed, open_track());
    samples = chunks = per_chunk = edits = 0;
    kind = 0;
    kind_unsure = stts_unit = stts_other = false;
  }
  uint64_t total() const { return sat_add(sat_add(closed, runs), open_track()); }
};

// An elementary stream descriptor (esds) read as FFmpeg reads it: its
// descriptors in turn, to the decoder configuration, whose length FFmpeg
// allocates before it reads it. FFmpeg reads on past the box's end when the
// descriptors say so, so the bytes are taken from the source as a whole.
bool esds_fits(const Source& s, size_t p) {
  size_t at = p + 4;  // after version and flags
  auto r8 = [&]() -> uint32_t { return at < s.size() ? s.at(at++) : (++at, 0u); };
  auto descriptor = [&](uint32_t* tag) {
    *tag = r8();
    uint32_t len = 0;
    for (int k = 0; k < 4; ++k) {
      const uint32_t c = r8();
      len = len << 7 | (c & 0x7F);
      if (!(c & 0x80)) break;
    }
    return len;
  };
  uint32_t tag = 0;
  descriptor(&tag);
  if (tag == 0x03) {  // ES descriptor: its id, flags and what they announce
    r8();
    r8();
    const uint32_t flags = r8();
    if (flags & 0x80) at += 2;
    if (flags & 0x40) at += r8();
    if (flags & 0x20) at += 2;
  } else {
    at += 2;
  }
  descriptor(&tag);
  if (tag != 0x04) return true;  // no decoder configuration: nothing allocated
  at += 13;  // object type, stream type, buffer size, bit rates
  const uint32_t len = descriptor(&tag);
  if (tag != 0x05) return true;
  return len <= (at < s.size() ? s.size() - at : 0);
}

// The samples of the table box at payload [p, end), added to the tally.
void count_samples(const Source& s, size_t type_at, size_t p, size_t end, Tally* t) {
  const size_t len = end - p;
  if (len < 8) return;
  const uint32_t flags = s.be32(p) & 0xFFFFFF;
  size_t at = 0;
  uint64_t* to = nullptr;
  if (s.type_is(type_at, "stsz") || s.type_is(type_at, "stz2")) {
    at = p + 8;
    to = &t->samples;
  } else if (s.type_is(type_at, "stco") || s.type_is(type_at, "co64")) {
    at = p + 4;
    to = &t->chunks;
  } else if (s.type_is(type_at, "stts")) {
    const bool unit = s.be32(p + 4) == 1 && p + 16 <= end && s.be32(p + 12) == 1;
    (unit ? t->stts_unit : t->stts_other) = true;
    return;
  } else if (s.type_is(type_at, "elst")) {
    at = p + 4;
    to = &t->edits;
  } else if (s.type_is(type_at, "trun") || s.type_is(type_at, "senc")) {
    at = p + 4;
    to = &t->runs;
  } else if (s.type_is(type_at, "saiz")) {
    at = p + ((flags & 1) ? 13 : 5);  // after the default sample info size
    to = &t->runs;
  } else if (s.type_is(type_at, "stsc")) {
    // Each entry: first chunk, samples per chunk, description.
    const uint64_t n = s.be32(p + 4);
    for (uint64_t i = 0; i < n && p + 8 + i * 12 + 12 <= end; ++i) {
      const uint64_t c = s.be32(p + 8 + static_cast<size_t>(i) * 12 + 4);
      if (c > t->per_chunk) t->per_chunk = c;
    }
    return;
  } else {
    return;
  }
  if (at + 4 > end) return;
  *to = sat_add(*to, s.be32(at));
}

// Does the table box at payload [p, end) (after its 8-byte header) announce
// no more entries than it holds? Boxes that are not tables always fit.
bool table_fits(const Source& s, size_t type_at, size_t p, size_t end) {
  if (s.type_is(type_at, "esds")) return esds_fits(s, p);
  const size_t len = end - p;
  if (len < 8) return true;  // too short to hold a count: FFmpeg reads nothing from it
  const uint8_t version = s.at(p);
  const uint32_t flags = s.be32(p) & 0xFFFFFF;
  size_t count_at = p + 4;  // after version and flags
  uint64_t entry = 0;       // bytes of one entry; 0: entries take no bytes of their own
  if (s.type_is(type_at, "stts") || s.type_is(type_at, "ctts") || s.type_is(type_at, "co64")) {
    entry = 8;
  } else if (s.type_is(type_at, "stss") || s.type_is(type_at, "stps") || s.type_is(type_at, "stco")) {
    entry = 4;
  } else if (s.type_is(type_at, "stsc")) {
    entry = 12;
  } else if (s.type_is(type_at, "elst")) {
    entry = version == 1 ? 20 : 12;
  } else if (s.type_is(type_at, "stsz")) {
    if (len < 12 || s.be32(p + 4) != 0) return true;  // one size for every sample: no table
    count_at = p + 8;
    entry = 4;
  } else if (s.type_is(type_at, "stz2")) {
    if (len < 12) return true;
    const uint64_t bits = s.at(p + 7);
    const uint64_t n = s.be32(p + 8);
    return (n * bits + 7) / 8 <= len - 12;
  } else if (s.type_is(type_at, "sgpd")) {
    // Grouping type, a default length (version 1) and a default description
    // (version 2 on), then the entries, each a byte at least (FFmpeg keeps
    // a byte for each sync sample group it is told of).
    count_at = p + 8 + (version >= 1 ? 4 : 0) + (version >= 2 ? 4 : 0);
    entry = 1;
  } else if (s.type_is(type_at, "sbgp")) {
    count_at = p + (version == 1 ? 12 : 8);
    entry = 8;
  } else if (s.type_is(type_at, "trun")) {
    entry = 4u * static_cast<uint64_t>(popcount_bits(flags & 0xF00));
    count_at = p + 4;
  } else if (s.type_is(type_at, "saio")) {
    count_at = p + ((flags & 1) ? 12 : 4);
    entry = version == 0 ? 4 : 8;
  } else if (s.type_is(type_at, "saiz")) {
    const size_t d = p + ((flags & 1) ? 12 : 4);  // default sample info size
    if (d + 5 > end) return true;
    count_at = d + 1;
    entry = s.at(d) == 0 ? 1 : 0;
  } else if (s.type_is(type_at, "keys")) {
    entry = 8;  // each key: its size and namespace at least
  } else if (s.type_is(type_at, "senc")) {
    entry = 0;  // the IV size is told elsewhere
  } else if (s.type_is(type_at, "tfra")) {
    count_at = p + 12;
    entry = version == 1 ? 16 : 8;
  } else {
    return true;
  }
  if (count_at + 4 > end) return true;
  const uint64_t n = s.be32(count_at);
  const uint64_t room = end - (count_at + 4);
  // Entries that take no bytes of their own still stand for samples, each at
  // least a byte of the source.
  return entry == 0 ? n <= s.size() : n * entry <= room;
}

// The box at type_at's name, printable.
void name_box(const Source& s, size_t type_at, HlsSegmentRefusal* why) {
  for (int k = 0; k < 4; ++k) {
    const uint8_t c = s.at(type_at + static_cast<size_t>(k));
    why->box[k] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  why->box[4] = 0;
}

// Refused at the box at type_at; what tells why, after the box's name.
bool refuse(const Source& s, size_t type_at, HlsSegmentRefusal* why,
            const char* what = "announces more than it holds") {
  name_box(s, type_at, why);
  snprintf(why->what, sizeof why->what, "its %s box %s", why->box, what);
  return false;
}

// Refused at the table at type_at, which took the samples FFmpeg would index
// past what the source's size allows.
bool refuse_samples(const Source& s, size_t type_at, const Tally& t, HlsSegmentRefusal* why) {
  name_box(s, type_at, why);
  snprintf(why->what, sizeof why->what,
           "its %s box takes the samples FFmpeg may index to %llu, past the %llu its %zu bytes allow", why->box,
           static_cast<unsigned long long>(t.total()),
           static_cast<unsigned long long>(s.size() / hls::kBytesPerIndexedSample), s.size());
  return false;
}

// A track more: refused past the streams a segment may hold.
bool add_track(const Source& s, size_t type_at, Tally* t, HlsSegmentRefusal* why) {
  t->close_track();  // a new track from here on
  if (++t->tracks <= hls::kMaxSegmentStreams) return true;
  name_box(s, type_at, why);
  snprintf(why->what, sizeof why->what, "holds more than %d tracks (its trak box of track %d is one too many)",
           hls::kMaxSegmentStreams, t->tracks);
  return false;
}

// Where a box at `at` (inside a parent ending at end) ends, and where its
// payload starts; false when FFmpeg stops reading the list there.
bool box_bounds(const Source& s, size_t at, size_t end, size_t* payload, size_t* box_end) {
  uint64_t size = s.be32(at);
  size_t header = 8;
  if (size == 1) {
    if (end - at < 16) return false;
    size = s.be64(at + 8);
    header = 16;
  } else if (size == 0) {
    size = end - at;  // to the end of its parent
  }
  if (size < header) return false;  // FFmpeg stops reading here
  // A box announcing more than there is ends at its parent's end, as FFmpeg
  // reads it from a source of known size.
  *box_end = size > end - at ? end : at + static_cast<size_t>(size);
  *payload = at + header;
  return true;
}

// A sample description (stsd, its type at type_at, its payload [begin,
// end)). FFmpeg takes each entry at the size it announces (a subtitle entry's
// fields are allocated at that size), so every entry it reads must lie in the
// box. It reads the boxes after each entry's fields, which differ in length
// by the kind of entry: every offset is looked at, and a table found
// anywhere inside, at whatever depth, must fit in what is left of the box.
bool scan_descriptions(const Source& s, size_t type_at, size_t begin, size_t end, Tally* t,
                       HlsSegmentRefusal* bad) {
  if (end - begin >= 8) {
    const uint64_t count = s.be32(begin + 4);
    size_t at = begin + 8;
    for (uint64_t i = 0; i < count && i < kMaxDescriptions; ++i) {
      if (end - at < 8) return refuse(s, type_at, bad);  // FFmpeg would read entries past the box
      const uint64_t size = s.be32(at);
      if (size > end - at) return refuse(s, type_at, bad);
      if (size < 8) break;  // FFmpeg stops reading here
      at += static_cast<size_t>(size);
    }
  }
  for (size_t at = begin; at + 8 <= end; ++at) {
    const size_t type_at = at + 4;
    if (s.type_is(type_at, "cmov")) return refuse(s, type_at, bad, "holds a compressed movie header");
    // A track or a media type FFmpeg may read here, among the entry's boxes.
    if (s.type_is(type_at, "trak") && !add_track(s, type_at, t, bad)) return false;
    if (s.type_is(type_at, "hdlr")) t->kind_unsure = true;
    if (!type_in(s, type_at, kTables)) continue;
    size_t p = 0, box_end = 0;
    if (!box_bounds(s, at, end, &p, &box_end)) continue;
    if (!table_fits(s, type_at, p, box_end)) return refuse(s, type_at, bad);
    count_samples(s, type_at, p, box_end, t);
    if (t->total() > s.size() / hls::kBytesPerIndexedSample) return refuse_samples(s, type_at, *t, bad);
  }
  return true;
}

// Walks the boxes in [begin, end) as FFmpeg's MP4 reader does; false at the
// first table that does not fit, or at the table whose samples take what
// FFmpeg indexes past the source's bytes.
bool walk(const Source& s, size_t begin, size_t end, int depth, Tally* t, HlsSegmentRefusal* bad) {
  size_t at = begin;
  while (end - at >= 8) {
    size_t p = 0, box_end = 0;
    if (!box_bounds(s, at, end, &p, &box_end)) return true;
    const size_t type_at = at + 4;
    // A compressed movie header is inflated by FFmpeg to the size it
    // announces and read from there, out of this look's sight.
    if (s.type_is(type_at, "cmov")) return refuse(s, type_at, bad, "holds a compressed movie header");
    if (!table_fits(s, type_at, p, box_end)) return refuse(s, type_at, bad);
    if (s.type_is(type_at, "trak") && !add_track(s, type_at, t, bad)) return false;
    if (s.type_is(type_at, "hdlr") && box_end - p >= 12) {
      // Version and flags, a component type, then the media type.
      const uint32_t kind = s.be32(p + 8);
      if (kind == fourcc("vide") || kind == fourcc("soun") || kind == fourcc("subp") || kind == fourcc("clcp")) {
        t->kind = kind;
      }
    }
    count_samples(s, type_at, p, box_end, t);
    if (t->total() > s.size() / hls::kBytesPerIndexedSample) return refuse_samples(s, type_at, *t, bad);
    size_t list = box_end;  // where the box's own list of boxes starts, if it has one
    if (type_in(s, type_at, kContainers)) {
      list = p;
    } else if (type_in(s, type_at, kMovieHolders) && box_end - p >= 8 && type_in(s, p + 4, kMovieFirst)) {
      list = p;
    } else if (s.type_is(type_at, "meta")) {
      // Read from its hdlr box on, the first one found at a multiple of
      // four bytes into it.
      for (size_t k = 0; box_end - p > k + 8; k += 4) {
        if (s.type_is(p + k, "hdlr")) {
          list = p + k - 4;
          break;
        }
      }
    } else if (s.type_is(type_at, "stsd")) {
      if (!scan_descriptions(s, type_at, p, box_end, t, bad)) return false;
    }
    if (list < box_end) {
      // FFmpeg's reader gives up on boxes nested deeper than it reads.
      if (depth >= hls::kMaxBoxDepth) return refuse(s, type_at, bad, "nests boxes deeper than FFmpeg reads them");
      if (!walk(s, list, box_end, depth + 1, t, bad)) return false;
    }
    at = box_end;
  }
  return true;
}

}  // namespace

bool hls_mp4_segment_fits(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                          HlsSegmentRefusal* why) {
  why->box[0] = 0;
  why->what[0] = 0;
  const Source s{head, head ? head_size : 0, body, body ? body_size : 0};
  Tally tally;
  return walk(s, 0, s.size(), 0, &tally, why);
}

bool hls_mp4_tables_fit(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                        char bad_box[5]) {
  HlsSegmentRefusal why;
  const bool fits = hls_mp4_segment_fits(head, head_size, body, body_size, &why);
  memcpy(bad_box, why.box, sizeof why.box);
  return fits;
}

namespace {

constexpr size_t kTsPacket = 188;
constexpr uint8_t kTsSync = 0x47;
constexpr unsigned kNullPid = 0x1FFF;
constexpr uint8_t kPmtTableId = 0x02;
// A PSI section is at most this long (its 12-bit length and header).
constexpr size_t kMaxSection = 3 + 4095;

// The distance between packets FFmpeg settles on: of 188, 192 and 204, the
// one that finds the sync byte again most often from the first sync byte on.
size_t ts_stride(const Source& s, size_t first) {
  const size_t strides[] = {188, 192, 204};
  size_t best = kTsPacket;
  int best_score = -1;
  for (size_t stride : strides) {
    int score = 0;
    for (size_t k = 0; k < 32 && first + k * stride < s.size(); ++k) score += s.at(first + k * stride) == kTsSync;
    if (score > best_score) {
      best = stride;
      best_score = score;
    }
  }
  return best;
}

// The elementary streams of a segment, as distinct PIDs, with the first one
// past the bound kept for the log.
struct TsStreams {
  std::vector<bool> seen = std::vector<bool>(8192, false);
  int count = 0;
  unsigned over_pid = 0;
  const char* over_from = nullptr;  // "PMT" or "PES"

  // False once the bound is passed.
  bool add(unsigned pid, const char* from) {
    if (seen[pid]) return true;
    seen[pid] = true;
    if (++count <= hls::kMaxSegmentStreams) return true;
    over_pid = pid;
    over_from = from;
    return false;
  }
};

// A whole program map section (table id, length, ..., CRC): every stream
// it lists.
bool pmt_streams(const std::string& sec, TsStreams* out) {
  if (sec.size() < 12) return true;
  const size_t end = sec.size() - 4;  // before the CRC
  auto u16 = [&](size_t i) {
    return static_cast<unsigned>(static_cast<uint8_t>(sec[i])) << 8 | static_cast<uint8_t>(sec[i + 1]);
  };
  size_t at = 12 + (u16(10) & 0xFFF);  // after the program's descriptors
  while (at + 5 <= end) {
    if (!out->add(u16(at + 1) & 0x1FFF, "PMT")) return false;
    at += 5 + (u16(at + 3) & 0xFFF);
  }
  return true;
}

// Sections of one PID being pieced together.
struct Pending {
  std::string bytes;  // what has come of the section
  size_t need = 0;    // its whole length, 0 until its header has come
};

// The sections starting at [at, end) of a packet of pid, after its pointer
// field (or the rest of a section begun before): each program map section
// is pieced together and read.
bool ts_sections(const Source& s, size_t at, size_t end, Pending* pend, TsStreams* out) {
  while (at < end) {
    if (pend->bytes.empty()) {
      const uint8_t table = s.at(at);
      if (table == 0xFF) return true;  // stuffing to the packet's end
      if (table != kPmtTableId) {
        // Another table: skipped whole when its length is here.
        if (end - at < 3) return true;
        at += 3 + ((static_cast<size_t>(s.at(at + 1)) & 0x0F) << 8 | s.at(at + 2));
        continue;
      }
    }
    while (at < end && (pend->need == 0 || pend->bytes.size() < pend->need)) {
      pend->bytes.push_back(static_cast<char>(s.at(at++)));
      if (pend->need == 0 && pend->bytes.size() == 3) {
        pend->need = 3 + ((static_cast<size_t>(static_cast<uint8_t>(pend->bytes[1])) & 0x0F) << 8 |
                          static_cast<uint8_t>(pend->bytes[2]));
        if (pend->need > kMaxSection) pend->need = kMaxSection;
      }
    }
    if (pend->need == 0 || pend->bytes.size() < pend->need) return true;  // more in the next packet
    const bool fits = pmt_streams(pend->bytes, out);
    pend->bytes.clear();
    pend->need = 0;
    if (!fits) return false;
  }
  return true;
}

}  // namespace

bool hls_ts_segment_fits(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
                         HlsSegmentRefusal* why) {
  why->box[0] = 0;
  why->what[0] = 0;
  const Source s{head, head ? head_size : 0, body, body ? body_size : 0};
  size_t at = 0;
  while (at < s.size() && s.at(at) != kTsSync) ++at;
  const size_t stride = ts_stride(s, at);
  TsStreams streams;
  std::map<unsigned, Pending> pending;  // by PID: program map sections begun, not yet whole
  while (at + kTsPacket <= s.size()) {
    if (s.at(at) != kTsSync) {  // lost: on to the next sync byte
      ++at;
      continue;
    }
    const size_t end = at + kTsPacket;
    const uint8_t b1 = s.at(at + 1), b3 = s.at(at + 3);
    const unsigned pid = (static_cast<unsigned>(b1) & 0x1F) << 8 | s.at(at + 2);
    const bool unit_start = b1 & 0x40;
    size_t p = at + 4;
    if (b3 & 0x20) p += 1 + static_cast<size_t>(s.at(at + 4));  // adaptation field
    at += stride;
    if (pid == kNullPid || !(b3 & 0x10) || p >= end) continue;  // no payload
    auto begun = pending.find(pid);
    if (!unit_start) {
      // The rest of a section begun in an earlier packet.
      if (begun != pending.end() && !ts_sections(s, p, end, &begun->second, &streams)) break;
      continue;
    }
    // A PES packet starts here: FFmpeg makes the PID a stream.
    if (end - p >= 3 && s.at(p) == 0 && s.at(p + 1) == 0 && s.at(p + 2) == 1) {
      if (!streams.add(pid, "PES")) break;
      if (begun != pending.end()) pending.erase(begun);
      continue;
    }
    // Sections: the pointer field says where the first one starts; the
    // bytes before it end the section begun before.
    const size_t first = p + 1 + s.at(p);
    if (begun != pending.end() &&
        !ts_sections(s, p + 1, first < end ? first : end, &begun->second, &streams)) {
      break;
    }
    Pending fresh;
    if (first < end && !ts_sections(s, first, end, &fresh, &streams)) break;
    if (!fresh.bytes.empty()) {
      pending[pid] = std::move(fresh);
    } else if (begun != pending.end()) {
      pending.erase(begun);
    }
  }
  if (!streams.over_from) return true;
  snprintf(why->box, sizeof why->box, "%s", streams.over_from);
  snprintf(why->what, sizeof why->what,
           "holds more than %d streams (its %s names PID %u, one too many)", hls::kMaxSegmentStreams,
           streams.over_from, streams.over_pid);
  return false;
}
