/*
 * Turns a reassembled image into the frame handed to the client, and decides whether it may go up.
 * Process checks sequence continuity first, then points the frame past the two header bytes and
 * has FillFrameFromMediaHeader decode them.
 */
#include "peerconn/MediaFrame.h"

#include <cstring>

#include "RtcLog.h"

void FillFrameFromMediaHeader(uint8_t byte0, uint8_t byte1, _peerConn_EncodedFrame* f) {
  static const int32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
  // Example: byte0 0x14 is codec 2 with the audio bit set, so AAC; byte1 0x54 then gives rate
  // index 4 (44100 Hz), 16 bits and two channels.
  const uint32_t codec = byte0 >> 3;
  if (byte0 & 0x04) {
    f->frameType = FrameType_Audio;
    switch (codec) {
      case 2: f->encType = ENCODE_AAC; break;
      case 4: f->encType = ENCODE_G711U; break;
      case 5: f->encType = ENCODE_PCM; break;
      default: f->encType = ENCODE_G711A; break;
    }
    const uint32_t rate = byte1 & 0x0F;
    f->samples_per_sec = rate < 13 ? kRates[rate] : 8000;
    f->bit_per_sample = ((byte1 >> 4) & 3) == 0 ? 8 : 16;
    f->audio_channel = (byte1 & 0x40) ? 2 : 1;
  } else {
    f->frameType = FrameType_Video;
    f->videoType = (byte0 & 0x01) ? VIDEO_I_FRAME_1 : VIDEO_P_FRAME_1;
    f->encType = codec == 0 ? ENCODE_H264 : codec == 1 ? ENCODE_H265 : codec;
  }
}

ReceiveGate::Result ReceiveGate::Process(const qrtc::EncodedImage& image, _peerConn_EncodedFrame* frame,
                                         int conn_id) {
  // Returns before last_seq_ moves, so the next delta frame counts as a gap.
  if (image.data.size() < 2) return kTooShort;
  if (image.key_frame) {
    forwarding_ = true;
    RTC_LOG(qrtc::kInfo, "recv I frame, connId=%d, begin_seq_num_=%u, end_seq_num=%u", conn_id, image.first_seq,
            image.last_seq);
  } else if (last_seq_ != -1 && image.first_seq != static_cast<uint16_t>(last_seq_ + 1)) {
    forwarding_ = false;
    RTC_LOG(qrtc::kWarning, "seq_num error, connId=%d, begin_seq_num=%u, last_seq_num=%d", conn_id,
            image.first_seq, last_seq_);
  }
  RTC_LOG(qrtc::kVerbose, "seq_num, begin_seq_num=%u, end_seq_num=%u", image.first_seq, image.last_seq);
  // Unwrapped so that capTimeMs keeps rising when the 32-bit stamp wraps; 9000 ticks after the
  // first frame is 100 ms.
  const int64_t ts = unwrap_.Unwrap(image.timestamp);
  if (first_ts_ == 0) first_ts_ = ts;

  memset(frame, 0, sizeof *frame);
  frame->buffer = const_cast<unsigned char*>(image.data.data()) + 2;
  frame->length = static_cast<int32_t>(image.data.size() - 2);
  frame->capTimeMs = (ts - first_ts_) / 90;
  FillFrameFromMediaHeader(image.data[0], image.data[1], frame);
  // Advanced for dropped frames too; only a key frame reopens the gate.
  last_seq_ = image.last_seq;
  return forwarding_ ? kForward : kDropped;
}
