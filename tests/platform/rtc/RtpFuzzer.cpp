/*
 * Puts fuzzed packets through the receive path: decipher, parse the header, assemble frames. One
 * cipher and one assembler serve the whole input, so what one packet leaves behind meets the next.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RtpReceive.h"

// Input: a series of packets, each preceded by a one-byte length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrtc::PacketCipher cipher;
  cipher.SetKey("0123456789abcdefghijkl");
  qrtc::FrameAssembler assembler;
  size_t off = 0;
  while (off < size) {
    const size_t n = data[off++];
    // A length reaching past the input ends the run.
    if (n > size - off) break;
    std::vector<uint8_t> p(data + off, data + off + n);
    off += n;
    if (qrtc::IsRtcpPacket(p.data(), p.size())) continue;
    cipher.Decrypt(p.data(), p.size());
    qrtc::RtpHeader h;
    if (!qrtc::ParseRtpHeader(p.data(), p.size(), &h)) continue;
    std::vector<qrtc::EncodedImage> out;
    assembler.Insert(h, p.data() + h.header_size, h.payload_size, &out);
    if (!p.empty() && p[0] == 0x42) assembler.Flush();
  }
  return 0;
}
