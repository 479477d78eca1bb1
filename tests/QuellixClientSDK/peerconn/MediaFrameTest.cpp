/*
 * Checks how received media frames are unpacked and let through, and how signalling JSON is
 * written and read. A frame's data starts with two header bytes, from which its kind, codec and
 * audio format are derived. ReceiveGate passes or drops frames by sequence continuity and key
 * frames; it keeps state between images, so the order they are fed in matters. The signalling part
 * compares built texts whole, member order included, and reads parameters back through cJSON.
 */
#include <gtest/gtest.h>

#include <vector>

#include "peerconn/MediaFrame.h"
#include "peerconn/SignalMessage.h"

TEST(MediaHeader, CodecAndAudioTable) {
  struct Case {
    uint8_t b0, b1;
    RTC_FRAME_TYPE kind;
    // A plain number, because the last case expects the raw index 2 (0x11 >> 3).
    uint32_t enc;
    int rate, bits, channels;
    RTC_VIDEO_TYPE vtype;
  };
  // In these cases bit 2 of b0 marks audio, bit 0 a key frame, and the codec index starts at bit
  // 3. For 0x16, 0x5B: 0x16 >> 3 = 2 gives AAC; in 0x5B the low four bits, 11, give 8000 Hz, the
  // next two, 1, give 16 bits, and bit 6 gives two channels.
  const Case cases[] = {
      {0x16, 0x5B, FrameType_Audio, ENCODE_AAC, 8000, 16, 2, 0},
      {0x2E, 0x08, FrameType_Audio, ENCODE_PCM, 16000, 8, 1, 0},
      {0x0B, 0x00, FrameType_Video, ENCODE_H265, 0, 0, 0, VIDEO_I_FRAME_1},
      {0x03, 0x00, FrameType_Video, ENCODE_H264, 0, 0, 0, VIDEO_I_FRAME_1},
      {0x00, 0x00, FrameType_Video, ENCODE_H264, 0, 0, 0, VIDEO_P_FRAME_1},
      {0x04 | (1 << 3), 0x00, FrameType_Audio, ENCODE_G711A, 96000, 8, 1, 0},
      {0x04 | (4 << 3), 0x0C, FrameType_Audio, ENCODE_G711U, 7350, 8, 1, 0},
      {0x04 | (9 << 3), 0x1B, FrameType_Audio, ENCODE_G711A, 8000, 16, 1, 0},  // unknown codec index
      // Indices outside the tables: 8000 Hz and 16 bits.
      {0x04, 0x0D, FrameType_Audio, ENCODE_G711A, 8000, 8, 1, 0},
      {0x04, 0x2F, FrameType_Audio, ENCODE_G711A, 8000, 16, 1, 0},
      {0x04, 0x33, FrameType_Audio, ENCODE_G711A, 48000, 16, 1, 0},
      // Video index 2 is passed on as is.
      {0x11, 0x00, FrameType_Video, 2, 0, 0, 0, VIDEO_I_FRAME_1},
  };
  for (const Case& c : cases) {
    // Zeroed per case, so nothing carries over from the case before.
    _peerConn_EncodedFrame f{};
    FillFrameFromMediaHeader(c.b0, c.b1, &f);
    // Names the failing case; the casts to int make the bytes print as hex numbers, not
    // characters.
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b0) << " " << int(c.b1));
    EXPECT_EQ(f.frameType, c.kind);
    EXPECT_EQ(f.encType, c.enc);
    EXPECT_EQ(f.samples_per_sec, c.rate);
    EXPECT_EQ(f.bit_per_sample, c.bits);
    EXPECT_EQ(f.audio_channel, c.channels);
    EXPECT_EQ(f.videoType, c.vtype);
  }
}

namespace {
qrtc::EncodedImage Img(uint16_t first, uint16_t last, uint32_t ts, bool key, std::vector<uint8_t> data) {
  qrtc::EncodedImage i;
  i.first_seq = first;
  i.last_seq = last;
  i.timestamp = ts;
  i.key_frame = key;
  i.data = std::move(data);
  return i;
}
}  // namespace

TEST(ReceiveGate, ForwardingAndContinuity) {
  struct Step {
    qrtc::EncodedImage img;
    ReceiveGate::Result expect;
  };
  const std::vector<uint8_t> delta = {0x02, 0x00, 0xAA};
  const std::vector<uint8_t> key = {0x03, 0x00, 0xBB, 0xCC};
  const std::vector<uint8_t> audio = {0x06, 0x1B, 1, 2, 3};
  const std::vector<Step> steps = {
      {Img(10, 10, 1000, false, delta), ReceiveGate::kDropped},   // before the first key frame
      {Img(11, 11, 1000, false, audio), ReceiveGate::kDropped},   // audio waits too
      {Img(65534, 65535, 5000, true, key), ReceiveGate::kForward},
      {Img(0, 3, 95000, false, delta), ReceiveGate::kForward},    // 65535 -> 0: no gap
      {Img(4, 4, 95000, false, audio), ReceiveGate::kForward},
      {Img(6, 6, 185000, false, delta), ReceiveGate::kDropped},   // 5 missing
      {Img(7, 7, 185000, false, audio), ReceiveGate::kDropped},   // still waiting for a key frame
      {Img(8, 8, 275000, true, key), ReceiveGate::kForward},
      {Img(9, 9, 275000, false, {0x02, 0x00}), ReceiveGate::kForward},
      {Img(10, 10, 275000, false, {0x02}), ReceiveGate::kTooShort},
  };
  // One gate takes all the steps, so each result depends on the images before it.
  ReceiveGate g;
  for (size_t i = 0; i < steps.size(); ++i) {
    _peerConn_EncodedFrame f{};
    EXPECT_EQ(g.Process(steps[i].img, &f), steps[i].expect) << "step " << i;
  }
  // Time base and fields of the frames.
  ReceiveGate t;
  // Shared by both calls below, so length 0 and the P type after the second show that the first
  // frame's values were overwritten.
  _peerConn_EncodedFrame f{};
  qrtc::EncodedImage a = Img(1, 1, 4294900000u, true, key);
  ASSERT_EQ(t.Process(a, &f), ReceiveGate::kForward);
  EXPECT_EQ(f.capTimeMs, 0);
  EXPECT_EQ(f.length, 2);
  EXPECT_EQ(f.buffer[0], 0xBB);
  EXPECT_EQ(f.encodedWidth, 0);
  // The sum wraps to 22704, yet the difference modulo 2^32 is still 90000 ticks, which is 1000 ms
  // at 90 kHz.
  qrtc::EncodedImage b = Img(2, 2, 4294900000u + 90000u, false, {0x02, 0x00});  // wraps the 32-bit stamp
  ASSERT_EQ(t.Process(b, &f), ReceiveGate::kForward);
  EXPECT_EQ(f.capTimeMs, 1000);
  EXPECT_EQ(f.length, 0);
  EXPECT_EQ(f.videoType, VIDEO_P_FRAME_1);
}

TEST(SignalMessage, TextsAndEnvelopes) {
  EXPECT_EQ(BuildCommand("startStreaming", "S1"),
            "{\"version\":\"1.0\",\"params\":{\"messageType\":\"startStreaming\",\"sessionId\":\"S1\"}}");
  EXPECT_EQ(BuildCommand("startStreaming", "S1", 1),
            "{\"version\":\"1.0\",\"params\":{\"messageType\":\"startStreaming\",\"streamType\":1,\"sessionId\":\"S1\"}}");
  EXPECT_EQ(BuildCommand("stopP2p", "S\"2"),
            "{\"version\":\"1.0\",\"params\":{\"messageType\":\"stopP2p\",\"sessionId\":\"S\\\"2\"}}");
  _ConductMsgInfo info;
  info.version = "1.2";
  // Set before "message" but expected after it: the text does not follow insertion order.
  info.extra["method"] = "realtimeTracking";
  info.extra["message"] = "Success";
  info.code = 200;
  cJSON* p = cJSON_CreateObject();
  cJSON_AddNumberToObject(p, "diff", 3);
  EXPECT_EQ(BuildEnvelope(info, p),
            "{\"version\":\"1.2\",\"message\":\"Success\",\"method\":\"realtimeTracking\",\"code\":200,"
            "\"params\":{\"diff\":3}}");

  SignalParams sp;
  cJSON* params = TakeSignalParams(
      "{\"x\":1,\"params\":{\"messageType\":\"candidate\",\"sessionId\":\"S\",\"sdpMid\":\"video\","
      "\"sdpMLineIndex\":0,\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 9 typ host\"}}");
  ASSERT_NE(params, nullptr);
  ASSERT_TRUE(ReadSignalParams(params, &sp));
  EXPECT_EQ(sp.messageType, "candidate");
  // Index 0 is a valid value, so only the flag tells it from an absent one.
  EXPECT_TRUE(sp.has_sdpMLineIndex && sp.has_sdpMid && sp.has_candidate && sp.has_sessionId);
  cJSON_Delete(params);
  for (const char* bad : {"", "not json", "{\"params\":3}", "{\"noparams\":{}}"}) {
    EXPECT_EQ(TakeSignalParams(bad), nullptr) << bad;
  }
  // The params object itself is well formed, so taking it succeeds; the numeric messageType is
  // refused only on reading, and the caller still has to delete the object.
  params = TakeSignalParams("{\"params\":{\"messageType\":5}}");
  ASSERT_NE(params, nullptr);
  EXPECT_FALSE(ReadSignalParams(params, &sp));
  cJSON_Delete(params);
}
