// Shared pieces of the playback engine tests: a settable monotonic clock, a
// recorder behind the engine's callbacks, a stand-in video decoder and
// hand-made H.264 frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SdkMonoClock.h"
#include "TestEnv.h"
#include "TestTime.h"
#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPlaysdk/decode/IDecode.h"
#include "common/ZanLog.h"

namespace playtest {

// ---- clock (SdkMonoClock.h: it never goes back, across tests too) ----
// The settable clock's reading.
inline std::atomic<int64_t>& monoNow() { return qivtest::monoclock::settable(); }
inline int64_t fakeMono() { return monoNow().load(); }
// The engine's clock becomes the settable one, standing where the clock
// stands now or at at_least if that is later.
inline void useFakeClock(int64_t at_least) { qivtest::useSettableMono(at_least); }
inline void advance(int64_t ms) { qivtest::advanceMono(ms); }
// Real time, on from where the settable clock stood.
inline void useRealClock() { qivtest::useRunningMono(); }

// Waits (bounded, in real time: giveUpMs(bound_ms)) until cond holds; on
// giving up it prints where the engine's threads stand.
inline bool waitFor(const std::function<bool()>& cond, int bound_ms = 10000) {
  // The deadline runs on steady_clock, not on the settable clock, which stands still between
  // advance() calls and would let a false cond loop for ever.
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::milliseconds(bound_ms));
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, since cond may have come true during the final sleep, or this thread may have
  // been off the processor past the deadline.
  if (cond()) return true;
  qivtest::printOwnThreadStacksOnce("a wait on the engine gave up");
  return false;
}

// ---- recorder ----
struct Picture {
  long port;
  long ts;
  long w, h;
  std::vector<unsigned char> data;
};
struct Event {
  long port;
  long type;
  std::string msg;
};
struct Audio {
  long port;
  long type;
  long ts;
  std::vector<unsigned char> data;
};
// m guards everything here but audio_delay_ms. The callbacks write from the engine's threads, so a
// test that reads the vectors directly has to hold m; the count methods take it themselves.
struct Recorder {
  std::mutex m;
  std::vector<Picture> pictures;
  std::vector<Event> events;
  std::vector<Audio> audio;
  std::vector<std::pair<long, std::vector<unsigned char>>> sei;
  // When false, pictures are recorded without their bytes. clear() leaves this setting as it is,
  // so it carries over to the next test in the program.
  bool keep_pictures = true;
  int audio_refusals = 0;  // the next n PCM calls return false
  // Atomic because audioCb reads it before taking m.
  std::atomic<int> audio_delay_ms{0};  // each PCM call takes this long (a slow or starved output)
  std::function<void(long, long)> on_event;

  // An event whose hook was copied before this call can still run that hook afterwards, so what
  // the hook captured must outlive the engine's last event.
  void clear() {
    std::lock_guard<std::mutex> lk(m);
    pictures.clear();
    events.clear();
    audio.clear();
    sei.clear();
    audio_refusals = 0;
    audio_delay_ms = 0;
    on_event = nullptr;
  }
  size_t pictureCount() {
    std::lock_guard<std::mutex> lk(m);
    return pictures.size();
  }
  size_t eventCount(long type) {
    std::lock_guard<std::mutex> lk(m);
    size_t n = 0;
    for (auto& e : events) n += e.type == type;
    return n;
  }
  size_t audioCount() {
    std::lock_guard<std::mutex> lk(m);
    return audio.size();
  }
};
inline Recorder& rec() {
  static Recorder r;
  return r;
}

// Adds an entry even when there are no bytes to keep, so pictureCount() is the number of calls.
// The bytes are copied, and no pointer into the engine's buffer is held.
inline void displayCb(long port, unsigned char* pic, long size, long w, long h, long ts, int64_t) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lk(r.m);
  Picture p{port, ts, w, h, {}};
  if (r.keep_pictures && pic && size > 0) p.data.assign(pic, pic + size);
  r.pictures.push_back(std::move(p));
}
inline bool audioCb(long port, unsigned char* data, long len, long ts, long type, int64_t) {
  Recorder& r = rec();
  // Sleeps before taking m, so a slow output holds up neither the other callbacks nor a test
  // reading the counts.
  if (const int ms = r.audio_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard<std::mutex> lk(r.m);
  r.audio.push_back({port, type, ts, std::vector<unsigned char>(data, data + len)});
  // The chunk is already recorded here, so audioCount() includes refused ones. Other types use up
  // no refusal: with audio_refusals at 2, calls of type 1, 0, 1, 1 return false, true, false,
  // true.
  if (type == 1 && r.audio_refusals > 0) {
    --r.audio_refusals;
    return false;
  }
  return true;
}
inline bool eventCb(long port, long type, const char* msg, int len, int64_t) {
  std::function<void(long, long)> hook;
  {
    Recorder& r = rec();
    std::lock_guard<std::mutex> lk(r.m);
    r.events.push_back({port, type, std::string(msg ? msg : "", len > 0 ? len : 0)});
    // Copied under the lock and run after it is released: a hook may call clear() or a count
    // method, which lock m again, and std::mutex is not recursive.
    hook = r.on_event;
  }
  if (hook) hook(port, type);
  return true;
}
inline bool seiCb(long port, unsigned char* d, int len, long, int64_t) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> lk(r.m);
  r.sei.push_back({port, std::vector<unsigned char>(d, d + len)});
  return true;
}
inline void registerCallbacks() {
  Quex_Play_SetDisplayCallBack(&displayCb, 0);
  Quex_Play_SetAudioCallBack(&audioCb, 0);
  Quex_Play_SetEventCallBack(&eventCb, 0);
  Quex_Play_SetSEICallBack(&seiCb, 0);
}

// ---- stand-in decoder: a picture whose luma is the packet's last byte ----
struct TestDecoderStats {
  std::atomic<int> decodes{0};
  std::atomic<int> inits{0};
  std::atomic<int> resets{0};
  std::atomic<int> extra{0};
  // Counts down one per decode() and is looked at before empty_next: with both at 1, the next
  // calls return -1, then 0, then a picture.
  std::atomic<int> fail_next{0};
  std::atomic<int> empty_next{0};
  std::mutex m;
  std::vector<unsigned char> last_packet;
};
inline TestDecoderStats& decStats() {
  static TestDecoderStats s;
  return s;
}

// Parses no H.264: the picture size comes from SetExtraData, and is 16 x 16 until a size arrives
// there.
class TestVideoDecoder : public IVideoDecode {
 public:
  int init(int) override {
    decStats().inits++;
    return 0;
  }
  int reset(int) override {
    decStats().resets++;
    return 0;
  }
  int resize(int, int) override { return 0; }
  int SetExtraData(const unsigned char*, int, int w, int h, const FragmentationHeader&) override {
    decStats().extra++;
    // A zero or negative size keeps the one already in use.
    if (w > 0 && h > 0) {
      w_ = w;
      h_ = h;
    }
    return 0;
  }
  int GetDecType() override { return 1; }
  int decode(DecInfo& info) override {
    decStats().decodes++;
    {
      // Stored before the forced results below, so last_packet also shows packets that failed or
      // gave no picture.
      std::lock_guard<std::mutex> lk(decStats().m);
      decStats().last_packet.assign(info.rawBuf, info.rawBuf + info.len);
    }
    if (decStats().fail_next > 0) {
      decStats().fail_next--;
      return -1;
    }
    if (decStats().empty_next > 0) {
      decStats().empty_next--;
      return 0;
    }
    // Bytes of a 4:2:0 picture, a full luma plane and two quarter-size chroma planes: 32 x 32
    // gives 1024 + 512 = 1536.
    const int need = w_ * h_ * 3 / 2;
    unsigned char* dst = info.destBuf;
    // The caller's buffer is used only when its size matches exactly. Otherwise the picture goes
    // into a malloc'd block handed over in tmpBuf, which this class does not free.
    if (info.size != need || !dst) {
      info.tmpBuf = static_cast<unsigned char*>(malloc(need));
      dst = info.tmpBuf;
    }
    // keyFrame() and pFrame() put their tag last, so a test can tell from the luma which packet a
    // picture came from. An empty packet gives 0.
    const unsigned char tag = info.len > 0 ? info.rawBuf[info.len - 1] : 0;
    memset(dst, tag, w_ * h_);
    // 128 is neutral chroma, so the picture is a plain grey.
    memset(dst + w_ * h_, 128, w_ * h_ / 2);
    info.width = w_;
    info.height = h_;
    return 1;
  }

 private:
  int w_ = 16, h_ = 16;
};
inline IVideoDecode* makeTestDecoder(int) { return new TestVideoDecoder(); }

// ---- hand-made H.264 ----
class BitWriter {
 public:
  // Highest bit first; bits of 0 writes nothing, which ue(0) relies on.
  void u(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Exp-Golomb code: v + 1 in binary, led by one zero fewer than it has digits. For v = 2, x is 3
  // and n is 1, giving 0 then 11; v = 0 gives a single 1.
  void ue(uint32_t v) {
    const uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    u(n, 0);
    u(n + 1, x);
  }
  void bit(int b) {
    cur_ = (cur_ << 1) | (b & 1);
    if (++n_ == 8) {
      bytes_.push_back(static_cast<unsigned char>(cur_));
      cur_ = 0;
      n_ = 0;
    }
  }
  // Adds the stop bit and pads with zeros to a whole byte; a stream already on a byte boundary
  // gains 0x80. Call it once, as bytes_ is kept and a second call would append another stop bit.
  std::vector<unsigned char> finish() {
    bit(1);
    while (n_ != 0) bit(0);
    // Emulation prevention.
    std::vector<unsigned char> out;
    int zeros = 0;
    for (unsigned char c : bytes_) {
      // Keeps start codes out of the unit's body: 00 00 01 becomes 00 00 03 01. The zero count
      // restarts after the inserted 3, so 00 00 00 00 becomes 00 00 03 00 00.
      if (zeros >= 2 && c <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(c);
      zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<unsigned char> bytes_;
  uint32_t cur_ = 0;
  int n_ = 0;
};

// A baseline SPS unit (header byte included) of w x h, cropped at the bottom
// by crop_bottom_rows (even).
inline std::vector<unsigned char> makeSps(int w, int h, int crop_bottom_rows = 0) {
  BitWriter bw;
  bw.u(8, 0x67);
  bw.u(8, 66);
  bw.u(8, 0xC0);
  bw.u(8, 30);
  bw.ue(0);
  bw.ue(0);
  bw.ue(2);
  bw.ue(1);
  bw.u(1, 0);
  // Sizes are coded in whole 16-pixel macroblocks and the divisions round down, so w and coded_h
  // must be multiples of 16. For 1080 rows pass a crop of 8: 1088 / 16 - 1 = 67.
  const int coded_h = h + crop_bottom_rows;
  bw.ue(w / 16 - 1);
  bw.ue(coded_h / 16 - 1);
  bw.u(1, 1);
  bw.u(1, 1);
  if (crop_bottom_rows) {
    bw.u(1, 1);
    bw.ue(0);
    bw.ue(0);
    bw.ue(0);
    // The crop is counted in steps of two rows for 4:2:0 frames, so 8 rows are written as 4 and an
    // odd count would lose a row.
    bw.ue(crop_bottom_rows / 2);
  } else {
    bw.u(1, 0);
  }
  bw.u(1, 0);
  return bw.finish();
}

// Puts a start code before the unit, of four bytes or, with four false, three. The unit is copied
// as it stands, so it must already be escaped.
inline void appendUnit(std::vector<unsigned char>& f, const std::vector<unsigned char>& unit, bool four = true) {
  if (four) f.push_back(0);
  f.insert(f.end(), {0, 0, 1});
  f.insert(f.end(), unit.begin(), unit.end());
}

// SPS, PPS and an IDR slice in one buffer. The slice body is filler, and pad makes the frame
// bigger; neither 0x84 nor 0x55 before the tag is zero, so no tag value can form a start code.
inline std::vector<unsigned char> keyFrame(unsigned char tag, int w = 32, int h = 32, size_t pad = 0) {
  std::vector<unsigned char> f;
  appendUnit(f, makeSps(w, h));
  appendUnit(f, {0x68, 0xCE, 0x38, 0x80});
  std::vector<unsigned char> idr = {0x65, 0x88, 0x84};
  idr.insert(idr.end(), pad, 0x55);
  idr.push_back(tag);
  appendUnit(f, idr);
  return f;
}
// Carries no SPS or PPS, so a stream has to begin with keyFrame().
inline std::vector<unsigned char> pFrame(unsigned char tag, size_t pad = 0) {
  std::vector<unsigned char> f;
  std::vector<unsigned char> p = {0x41, 0x9A, 0x02};
  p.insert(p.end(), pad, 0x55);
  p.push_back(tag);
  appendUnit(f, p);
  return f;
}

// pBuf points into bytes, which must stay alive and unresized while the FRAME_INFO is in use;
// hence a reference, not a temporary.
inline FRAME_INFO videoInfo(std::vector<unsigned char>& bytes, bool key, int64_t ts,
                            ENCODE_TYPE enc = EncTypeH264) {
  FRAME_INFO fi{};
  fi.pBuf = bytes.data();
  fi.size = static_cast<int32_t>(bytes.size());
  fi.bVideo = true;
  fi.bKeyFrame = key;
  fi.encType = enc;
  fi.timeStamp = ts;
  return fi;
}

// Borrows bytes as videoInfo() does. At the defaults, 320 bytes of PCM are 160 samples, or 20 ms.
inline FRAME_INFO audioInfo(std::vector<unsigned char>& bytes, ENCODE_TYPE enc, int64_t ts, int bits = 16,
                            int rate = 8000, int ch = 1) {
  FRAME_INFO fi{};
  fi.pBuf = bytes.data();
  fi.size = static_cast<int32_t>(bytes.size());
  fi.bVideo = false;
  fi.encType = enc;
  fi.timeStamp = ts;
  fi.bitsPerSample = bits;
  fi.samplesPerSecond = rate;
  fi.audio_channels = ch;
  return fi;
}

}  // namespace playtest
