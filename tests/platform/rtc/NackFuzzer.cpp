#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RtpSend.h"

// Input: one compound RTCP packet as a receiver sends it. The store holds
// packets 100-163 of the stream the NACKs must name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t ssrc = 0x11223344;
  qrtc::RtpPacketHistory store;
  store.SetStorePacketsStatus(true, 64);
  for (uint16_t seq = 90; seq < 164; ++seq) {
    std::vector<uint8_t> p = {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0,
                              0x11, 0x22, 0x33, 0x44, 0x02, 0x00, static_cast<uint8_t>(seq)};
    store.PutRtpPacket(p);
  }
  std::vector<bool> seen(65536);
  for (uint16_t seq : qrtc::ParseRtcpNacks(data, size, ssrc)) {
    if (seen[seq]) abort();  // each number once
    seen[seq] = true;
    const std::vector<uint8_t>* p = store.GetPacket(seq);
    if ((p != nullptr) != (seq >= 100 && seq < 164)) abort();
    if (p && (((*p)[2] << 8) | (*p)[3]) != seq) abort();
  }
  return 0;
}
