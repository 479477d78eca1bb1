// Continuity gate and media-header reading for frames a connection receives.
#pragma once

#include <cstdint>

#include "RtpReceive.h"
#include "peerconn/PeerConnectionSdk.h"

// Fills the codec and audio fields from the 2-byte media header that leads
// every reassembled frame. Indices outside the tables get the engine's
// defaults (8000 Hz, 16 bits); an unknown video codec index is passed on.
void FillFrameFromMediaHeader(uint8_t byte0, uint8_t byte1, _peerConn_EncodedFrame* frame);

// Forwarding state of one connection: frames go up from the first key frame
// on, stop at a sequence gap and start again at the next key frame.
class ReceiveGate {
 public:
  enum Result { kForward, kDropped, kTooShort };
  // Fills frame (pointing into image) and says whether it goes up.
  Result Process(const qrtc::EncodedImage& image, _peerConn_EncodedFrame* frame, int conn_id = 0);

 private:
  bool forwarding_ = false;
  int32_t last_seq_ = -1;
  int64_t first_ts_ = 0;  // 0 = none yet
  qrtc::TimestampUnwrapper unwrap_;
};
