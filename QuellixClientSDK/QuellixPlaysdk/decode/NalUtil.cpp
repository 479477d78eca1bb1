/*
 * Reads and rewrites Annex-B video units, mostly in two stages. One scan finds the parameter sets
 * ahead of a key picture and records their offsets and lengths; the record builders then take that
 * same buffer and header and turn them into decoder configuration. SPS and VPS parsing first
 * strips the escape bytes, then walks the fields bit by bit, so a field skipped or misjudged would
 * shift the ones after it. The bit reader remembers failures instead of stopping, which lets the
 * parsers check once near the end. No state is kept between calls.
 */
#include "QuellixPlaysdk/decode/NalUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxnal {
namespace {

// Removes emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<unsigned char> unescape(const unsigned char* p, int len) {
  std::vector<unsigned char> out;
  out.reserve(len > 0 ? len : 0);
  int zeros = 0;
  for (int i = 0; i < len; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(p[i]);
    zeros = p[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Reads bits from the highest of each byte down. It does not own the bytes, so the vector behind
// it must outlive the reader. Both failure flags stay set once raised, and values read after that
// are not meaningful.
class BitReader {
 public:
  BitReader(const unsigned char* d, size_t n) : d_(d), n_(n) {}
  uint32_t u(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      v <<= 1;
      // Past the end the missing bits read as 0 and the position stays put, so a short unit can't
      // cause a read outside the buffer.
      if (pos_ >= n_ * 8) {
        overrun_ = true;
        continue;
      }
      v |= (d_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
      ++pos_;
    }
    return v;
  }
  uint64_t u64(int bits) {
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | u(1);
    return v;
  }
  // Exp-Golomb code: count the zeros before the first 1, then read that many more bits. Bits 00101
  // give two zeros, so (4 - 1) + 1 = 4.
  uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0) {
      // Past the end u(1) returns 0 forever, so the overrun test is what ends the loop there. The
      // limit of 31 zeros keeps the shift below within 32 bits.
      if (overrun_ || ++zeros > 31) {
        bad_ue_ = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + u(zeros);
  }
  // Odd codes map to positive values and even ones to negative or zero: 1, 2, 3, 4 become 1, -1,
  // 2, -2.
  int32_t se() {
    uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  void skip(int bits) { u64(bits); }
  size_t left() const { return pos_ >= n_ * 8 ? 0 : n_ * 8 - pos_; }
  bool failed() const { return overrun_ || bad_ue_; }
  bool badUe() const { return bad_ue_; }

 private:
  const unsigned char* d_;
  size_t n_;
  size_t pos_ = 0;
  bool overrun_ = false;
  bool bad_ue_ = false;
};

// Profiles whose SPS carries chroma format, bit depths and scaling lists after its id. A wrong
// answer here would misread everything that follows.
bool h264HighProfile(int p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

struct HevcPtl {
  int profile_space = 0, tier = 0, profile_idc = 0;
  uint32_t compat = 0;
  uint64_t constraint = 0;
  int level = 0;
};

// Reads the profile, tier and level block that VPS and SPS share. The sub-layer count must be at
// most 7 because it indexes the local arrays; both callers turn 7 away before calling.
bool readPtl(BitReader& br, int max_sub_layers_minus1, HevcPtl* ptl) {
  // 88 bits of profile data (2 + 1 + 5 + 32 + 48) plus 8 bits of level.
  if (br.left() < 88 + 8) {
    printf("PTL information too short\n");
    return false;
  }
  ptl->profile_space = br.u(2);
  ptl->tier = br.u(1);
  ptl->profile_idc = br.u(5);
  ptl->compat = br.u(32);
  ptl->constraint = br.u64(48);
  ptl->level = br.u(8);
  int prof[8] = {0}, lev[8] = {0};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    prof[i] = br.u(1);
    lev[i] = br.u(1);
  }
  // When there are sub-layers, the flag pairs are padded to eight: with 2 sub-layers, two pairs
  // are read and six skipped, 16 bits in all.
  if (max_sub_layers_minus1 > 0)
    for (int i = max_sub_layers_minus1; i < 8; ++i) br.skip(2);
  // The sub-layer data follows all the flags, which is why they were collected first. Its contents
  // are unused but must be stepped over to reach the fields behind the block.
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (prof[i]) {
      if (br.left() < 88) {
        printf("PTL information for sublayer %i too short\n", i);
        return false;
      }
      br.skip(88);
    }
    if (lev[i]) {
      if (br.left() < 8) {
        printf("Not enough data for sublayer %i level_idc\n", i);
        return false;
      }
      br.skip(8);
    }
  }
  return !br.failed();
}

struct HevcSps {
  HevcPtl ptl;
  int max_sub_layers_minus1 = 0;
  int temporal_id_nesting = 0;
  int chroma_format_idc = 0;
  int width = 0, height = 0;
  int bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
};

// Returns 0, or a negative code that tells which check failed. The output may be partly filled on
// failure.
int parseHevcSps(const unsigned char* nal, int len, HevcSps* sps) {
  if (!nal || len < 3) return -1;
  // Only the first 1024 bytes are unescaped, which bounds the work for an oversized unit.
  std::vector<unsigned char> rbsp = unescape(nal, std::min(len, 1024));
  BitReader br(rbsp.data(), rbsp.size());
  if (br.u(1) != 0) return -1;  // forbidden_zero_bit
  br.skip(15);
  br.skip(4);  // sps_video_parameter_set_id
  sps->max_sub_layers_minus1 = br.u(3);
  if (sps->max_sub_layers_minus1 == 7) {
    printf("sps_max_sub_layers out of range: %d\n", sps->max_sub_layers_minus1 + 1);
    return -2;
  }
  sps->temporal_id_nesting = br.u(1);
  if (!readPtl(br, sps->max_sub_layers_minus1, &sps->ptl)) return -3;
  uint32_t sps_id = br.ue();
  if (sps_id >= 16) {
    printf("SPS id out of range: %d\n", (int)sps_id);
    return -4;
  }
  sps->chroma_format_idc = br.ue();
  if (sps->chroma_format_idc >= 4) {
    printf("chroma_format_idc %d is invalid\n", sps->chroma_format_idc);
    return -5;
  }
  // separate_colour_plane_flag is present only for format 3.
  if (sps->chroma_format_idc == 3) br.skip(1);
  sps->width = static_cast<int>(br.ue());
  sps->height = static_cast<int>(br.ue());
  if (br.u(1)) {  // conformance_window_flag
    br.ue();
    br.ue();
    br.ue();
    br.ue();
  }
  sps->bit_depth_luma_minus8 = static_cast<int>(br.ue());
  sps->bit_depth_chroma_minus8 = static_cast<int>(br.ue());
  // One check covers the reads above. A size code too large for int turns negative in the cast and
  // is rejected here as well.
  if (br.failed() || sps->width <= 0 || sps->height <= 0) return -6;
  return 0;
}

// Reads just enough of a VPS to reach its profile block: the two-byte unit header, 12 bits of ids
// and flags, the sub-layer count, then the nesting flag and 16 reserved bits.
int parseHevcVps(const unsigned char* nal, int len, HevcPtl* ptl, int* max_sub_layers_minus1) {
  if (!nal || len < 3) return -1;
  std::vector<unsigned char> rbsp = unescape(nal, std::min(len, 1024));
  BitReader br(rbsp.data(), rbsp.size());
  br.skip(16);
  br.skip(4 + 2 + 6);
  *max_sub_layers_minus1 = br.u(3);
  br.skip(1 + 16);
  if (*max_sub_layers_minus1 == 7) return -2;
  return readPtl(br, *max_sub_layers_minus1, ptl) ? 0 : -3;
}

// The cast keeps the low 8 bits, so callers can pass a shifted value without masking it.
void put8(std::vector<unsigned char>& o, unsigned v) { o.push_back(static_cast<unsigned char>(v)); }
void put16(std::vector<unsigned char>& o, unsigned v) {
  put8(o, v >> 8);
  put8(o, v);
}

}  // namespace

// The outputs are written only on success. Fields that don't affect the size are still decoded,
// because their variable lengths decide where the size fields begin.
int H264DecSPS(const unsigned char* nal, int len, int* width, int* height) {
  if (!nal || len < 4 || !width || !height) return -1;
  std::vector<unsigned char> rbsp = unescape(nal + 1, len - 1);
  BitReader br(rbsp.data(), rbsp.size());
  int profile_idc = br.u(8);
  br.skip(16);
  br.ue();  // sps id
  // Profiles without these fields imply 4:2:0, which is format 1.
  int chroma_format_idc = 1, separate_colour_plane = 0;
  if (h264HighProfile(profile_idc)) {
    chroma_format_idc = br.ue();
    if (chroma_format_idc > 3) return -2;
    if (chroma_format_idc == 3) separate_colour_plane = br.u(1);
    uint32_t bdl = br.ue(), bdc = br.ue();
    if (bdl > 6 || bdc > 6) {
      printf("illegal bit depth value (%d, %d)\n", static_cast<int>(std::min<uint32_t>(bdl, 1000000) + 8),
             static_cast<int>(std::min<uint32_t>(bdc, 1000000) + 8));
      return -3;
    }
    br.skip(1);
    if (br.u(1)) {
      const int lists = chroma_format_idc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i) {
        if (!br.u(1)) continue;
        const int size = i < 6 ? 16 : 64;
        int last = 8, next = 8;
        for (int j = 0; j < size; ++j) {
          // Once next becomes 0 the list has no more deltas, and reading on would eat the
          // following fields. With a first delta of -8, (8 - 8 + 256) % 256 = 0 ends it at once.
          if (next != 0) {
            int delta = br.se();
            if (delta < -128 || delta > 127) {
              printf("delta scale %d is invalid\n", delta);
              return -4;
            }
            next = (last + delta + 256) % 256;
          }
          last = next == 0 ? last : next;
        }
      }
    }
  }
  uint32_t log2_max_frame_num_minus4 = br.ue();
  if (log2_max_frame_num_minus4 > 12) {
    printf("log2_max_frame_num_minus4 out of range (0-12): %d\n", (int)log2_max_frame_num_minus4);
    return -5;
  }
  uint32_t poc_type = br.ue();
  if (poc_type == 0) {
    uint32_t v = br.ue();
    if (v > 12) {
      printf("log2_max_poc_lsb (%d) is out of range\n", static_cast<int>(std::min<uint32_t>(v, 1000000) + 4));
      return -6;
    }
  } else if (poc_type == 1) {
    br.skip(1);
    br.se();
    br.se();
    uint32_t n = br.ue();
    if (n > 255) return -7;
    // The failure test ends the loop early on a truncated unit.
    for (uint32_t i = 0; i < n && !br.failed(); ++i) br.se();
  } else if (poc_type != 2) {
    printf("illegal POC type %d\n", (int)poc_type);
    return -8;
  }
  br.ue();      // max_num_ref_frames
  br.skip(1);   // gaps
  // ue() returns at most 0xFFFFFFFE, so adding 1 can't wrap to 0.
  uint32_t w_mbs = br.ue() + 1;
  uint32_t h_units = br.ue() + 1;
  if (w_mbs > 0x7ffff / 16 || h_units > 0x7ffff / 16) {
    printf("mb_width/height overflow");
    return -9;
  }
  int frame_mbs_only = br.u(1);
  if (!frame_mbs_only) br.skip(1);
  br.skip(1);  // direct_8x8
  uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
  if (br.u(1)) {
    cl = br.ue();
    cr = br.ue();
    ct = br.ue();
    cb = br.ue();
  }
  // Running out of data inside ue() also counts as a bad code, so -11 is left for overruns in
  // fixed-length reads.
  if (br.badUe()) {
    printf("Invalid UE golomb code");
    return -10;
  }
  if (br.failed()) return -11;
  int64_t w = int64_t(16) * w_mbs;
  // Without frame_mbs_only the height units are field rows and count double: 34 units give 16 * 34
  // * 2 = 1088.
  int64_t h = int64_t(16) * h_units * (2 - frame_mbs_only);
  if (h > 0x7ffff) {
    printf("height overflow");
    return -12;
  }
  const int chroma_array_type = separate_colour_plane ? 0 : chroma_format_idc;
  // Crop offsets count in chroma samples, and in field lines for interlaced streams. For
  // progressive 4:2:0 cuy is 2, so a height of 1088 with a bottom offset of 4 becomes 1080.
  int cux = 1, cuy = 2 - frame_mbs_only;
  if (chroma_array_type != 0) {
    const int sw = (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
    const int sh = chroma_format_idc == 1 ? 2 : 1;
    cux = sw;
    cuy = sh * (2 - frame_mbs_only);
  }
  // 64-bit arithmetic keeps huge offsets from overflowing. If cropping would leave nothing, the
  // uncropped size is returned.
  int64_t cw = w - int64_t(cux) * (int64_t(cl) + cr);
  int64_t ch = h - int64_t(cuy) * (int64_t(ct) + cb);
  *width = static_cast<int>(cw > 0 ? cw : w);
  *height = static_cast<int>(ch > 0 ? ch : h);
  return 0;
}

int H265DecSPS(const unsigned char* nal, int len, int* width, int* height) {
  if (!width || !height) return -1;
  HevcSps sps;
  int r = parseHevcSps(nal, len, &sps);
  if (r < 0) return r;
  *width = sps.width;
  *height = sps.height;
  return 0;
}

// Up to nine units may precede the picture. The header is filled only after the prefix is known to
// be valid, so it stays empty on failure; on success it can still hold no parameter sets if the
// prefix had only other units.
int ScanParameterSets(const unsigned char* data, int len, bool h265, int* key_len, FragmentationHeader* header) {
  *key_len = 0;
  *header = FragmentationHeader();
  if (!data || len < 5) return -1;
  int pos[10];
  int count = 0;
  int pic = -1;
  // p is the byte after a 00 00 01, which is the unit's header.
  for (int p = 3; p <= len - 2; ++p) {
    if (!(data[p - 3] == 0 && data[p - 2] == 0 && data[p - 1] == 1)) continue;
    const unsigned char hdr = data[p];
    bool starts_picture;
    if (h265) {
      const int t = (hdr >> 1) & 0x3F;
      // IDR and CRA pictures; for H.264 only IDR slices, type 5.
      starts_picture = t == 19 || t == 20 || t == 21;
    } else {
      starts_picture = (hdr & 0x1F) == 5;
    }
    if (starts_picture) {
      pic = p;
      break;
    }
    if (count == 9) return -1;  // a tenth unit that is not the picture
    pos[count++] = p;
  }
  if (pic < 0) return -1;
  int kl = pic - 3;
  // Leaves out zeros belonging to the picture's longer start code. A frame that opens with the
  // picture ends up at 0 and is refused.
  for (int z = 0; z < 2 && kl > 0 && data[kl - 1] == 0; ++z) --kl;
  if (kl <= 0) return -1;
  // Parameter sets among the units before the picture.
  for (int i = 0; i < count; ++i) {
    const unsigned char hdr = data[pos[i]];
    bool keep;
    if (h265) {
      const int t = (hdr >> 1) & 0x3F;
      keep = t == 32 || t == 33 || t == 34;
    } else {
      const int t = hdr & 0x1F;
      keep = t == 7 || t == 8;
    }
    if (!keep) continue;
    const int next = i + 1 < count ? pos[i + 1] : pic;
    // Takes off the next start code and up to two zeros before it. Units at 4 and 20 with a 4-byte
    // code between them give 20 - 4 - 3 = 13, then 12.
    int l = next - pos[i] - 3;
    for (int z = 0; z < 2 && l > 0 && data[pos[i] + l - 1] == 0; ++z) --l;
    if (l < 1) continue;
    header->nal_begin_pos[header->nal_count] = pos[i];
    header->nal_len[header->nal_count] = l;
    header->nal_count++;
  }
  *key_len = kl;
  return 0;
}

bool FindPrivateSEI(const unsigned char* data, int len, bool key_frame, bool h264, SeiHit* hit) {
  if (!data || len < 25) return false;
  // Stopping at len - 25 keeps the tag and length reads below inside the buffer.
  const int last = std::min(key_frame ? 299 : 49, len - 25);
  for (int i = 0; i <= last; ++i) {
    if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) continue;
    const unsigned char hdr = data[i + 3];
    const bool sei = h264 ? (hdr & 0x1F) == 6 : (hdr & 0x7E) == 0x50;
    if (!sei) continue;
    const unsigned char* m = data + i + 4;
    uint32_t L;
    if (memcmp(m, "BABA", 4) == 0) {
      L = (uint32_t(m[4]) << 24) | (uint32_t(m[5]) << 16) | (uint32_t(m[6]) << 8) | m[7];
    } else if (memcmp(m, "9988", 4) == 0) {
      L = (uint32_t(m[7]) << 24) | (uint32_t(m[6]) << 16) | (uint32_t(m[5]) << 8) | m[4];
    } else {
      continue;
    }
    // The record must end before the frame does: i + L + 24 < len, in 64 bits.
    if (L < 1 || int64_t(i) + int64_t(L) + 24 >= int64_t(len)) return false;
    hit->start = i;
    // Start code 3, unit header 1, tag 4 and length 4 make 12 bytes.
    hit->payload_off = i + 12;
    hit->payload_len = static_cast<int>(L);
    return true;
  }
  return false;
}

bool AnnexBToLengthPrefixed(const unsigned char* data, int len, std::vector<unsigned char>& out) {
  out.clear();
  if (!data || len < 4) return false;
  // Position of the next 00 00 01 at or after `from`, -1 when none: the
  // 01 bytes are found with memchr (rare in coded data), then the two zeros
  // in front of each are checked.
  auto next_start = [&](int from) {
    for (int q = from + 2; q < len;) {
      const auto* one = static_cast<const unsigned char*>(memchr(data + q, 1, static_cast<size_t>(len - q)));
      if (!one) return -1;
      q = static_cast<int>(one - data);
      if (data[q - 1] == 0 && data[q - 2] == 0) return q - 2;
      ++q;
    }
    return -1;
  };
  int sc = next_start(0);
  if (sc < 0) return false;
  // A length prefix is one byte longer than a 3-byte start code, so the output can outgrow the
  // input; the spare 16 bytes usually avoid a reallocation.
  out.reserve(len + 16);
  while (sc >= 0) {
    const int begin = sc + 3;
    int nsc = next_start(begin);
    int end = nsc < 0 ? len : nsc;
    // In 00 00 01 65 AA 00 00 00 01 41 the next code is found at 6 and the end moves to 5, so the
    // first unit becomes 00 00 00 02 65 AA.
    if (nsc >= 0 && end > begin && data[end - 1] == 0) --end;  // zero byte of a 4-byte start code
    if (end > begin) {
      const uint32_t n = static_cast<uint32_t>(end - begin);
      put8(out, n >> 24);
      put8(out, n >> 16);
      put8(out, n >> 8);
      put8(out, n);
      out.insert(out.end(), data + begin, data + end);
    }
    sc = nsc;
  }
  return !out.empty();
}

int BuildAvcC(const unsigned char* prefix, int len, const FragmentationHeader& header, std::vector<unsigned char>& out) {
  out.clear();
  int sps = -1, pps = -1;
  for (int i = 0; i < header.nal_count && i < 10; ++i) {
    const int b = header.nal_begin_pos[i], l = header.nal_len[i];
    if (b < 0 || l < 1 || b + l > len) return -1;
    const int t = prefix[b] & 0x1F;
    if (t == 7) sps = i;
    if (t == 8) pps = i;
  }
  if (sps < 0 || pps < 0) return -1;
  const unsigned char* s = prefix + header.nal_begin_pos[sps];
  const int sl = header.nal_len[sps];
  const unsigned char* p = prefix + header.nal_begin_pos[pps];
  const int pl = header.nal_len[pps];
  // Bytes 1 to 3 of the SPS are copied as profile, compatibility and level, and both lengths must
  // fit 16 bits.
  if (sl < 4 || sl > 0xFFFF || pl > 0xFFFF) return -1;
  put8(out, 1);
  put8(out, s[1]);
  put8(out, s[2]);
  put8(out, s[3]);
  // Reserved ones plus length size minus one, 3: the 4-byte prefixes AnnexBToLengthPrefixed
  // writes. The next byte is reserved ones plus an SPS count of 1.
  put8(out, 0xFF);
  put8(out, 0xE1);
  put16(out, sl);
  out.insert(out.end(), s, s + sl);
  put8(out, 1);
  put16(out, pl);
  out.insert(out.end(), p, p + pl);
  return 0;
}

// Use the output only when 0 is returned; a unit over 0xFFFF bytes is noticed while the record is
// being written.
int BuildHvcC(const unsigned char* prefix, int len, const FragmentationHeader& header, std::vector<unsigned char>& out) {
  out.clear();
  std::vector<std::pair<const unsigned char*, int>> arrays[3];  // VPS, SPS, PPS
  HevcPtl merged;
  // Starts with every flag set, because merging ANDs them and a zero start would clear them all.
  merged.compat = 0xFFFFFFFFu;
  merged.constraint = 0xFFFFFFFFFFFFull;
  int temporal_layers = 1, temporal_nested = 0, chroma = 1, bdl = 0, bdc = 0;
  // The record has to cover every VPS and SPS: the highest tier, profile and level, but only the
  // flags they all share.
  auto merge = [&](const HevcPtl& p) {
    merged.profile_space = p.profile_space;
    merged.tier = std::max(merged.tier, p.tier);
    merged.profile_idc = std::max(merged.profile_idc, p.profile_idc);
    merged.compat &= p.compat;
    merged.constraint &= p.constraint;
    merged.level = std::max(merged.level, p.level);
  };
  for (int i = 0; i < header.nal_count && i < 10; ++i) {
    const int b = header.nal_begin_pos[i], l = header.nal_len[i];
    if (b < 0 || l < 2 || b + l > len) return -1;
    const unsigned char* u = prefix + b;
    const int t = (u[0] >> 1) & 0x3F;
    if (t == 32) {
      HevcPtl ptl;
      int msl = 0;
      if (parseHevcVps(u, l, &ptl, &msl) < 0) return -1;
      merge(ptl);
      temporal_layers = std::max(temporal_layers, msl + 1);
      arrays[0].push_back({u, l});
    } else if (t == 33) {
      HevcSps sps;
      if (parseHevcSps(u, l, &sps) < 0) return -1;
      merge(sps.ptl);
      temporal_layers = std::max(temporal_layers, sps.max_sub_layers_minus1 + 1);
      temporal_nested = sps.temporal_id_nesting;
      chroma = sps.chroma_format_idc;
      bdl = sps.bit_depth_luma_minus8;
      bdc = sps.bit_depth_chroma_minus8;
      arrays[1].push_back({u, l});
    } else if (t == 34) {
      arrays[2].push_back({u, l});
    } else {
      printf("Wrong nal type:%d\n", t);
    }
  }
  if (arrays[0].empty() || arrays[0].size() > 16 || arrays[1].empty() || arrays[1].size() > 32 ||
      arrays[2].empty() || arrays[2].size() > 256)
    return -1;
  put8(out, 1);
  // Two bits of space, one of tier, five of profile: tier 1 with profile 2 gives 0x22.
  put8(out, (merged.profile_space << 6) | (merged.tier << 5) | merged.profile_idc);
  put16(out, merged.compat >> 16);
  put16(out, merged.compat & 0xFFFF);
  for (int sh = 40; sh >= 0; sh -= 8) put8(out, static_cast<unsigned>((merged.constraint >> sh) & 0xFF));
  put8(out, merged.level);
  put16(out, 0xF000);  // min_spatial_segmentation_idc 0: not signalled
  put8(out, 0xFC);     // parallelismType 0
  put8(out, 0xFC | chroma);
  // The upper five bits are reserved ones; 10-bit video has 2 here, giving 0xFA.
  put8(out, 0xF8 | bdl);
  put8(out, 0xF8 | bdc);
  put16(out, 0);  // avgFrameRate
  // Layer count, nesting flag and length size minus one: one nested layer gives 8 + 4 + 3 = 0x0F.
  put8(out, (std::min(temporal_layers, 7) << 3) | (temporal_nested << 2) | 3);
  put8(out, 3);
  const int types[3] = {32, 33, 34};
  for (int a = 0; a < 3; ++a) {
    put8(out, types[a]);
    put16(out, static_cast<unsigned>(arrays[a].size()));
    for (auto& u : arrays[a]) {
      if (u.second > 0xFFFF) return -1;
      put16(out, u.second);
      out.insert(out.end(), u.first, u.first + u.second);
    }
  }
  return 0;
}

}  // namespace qxnal
