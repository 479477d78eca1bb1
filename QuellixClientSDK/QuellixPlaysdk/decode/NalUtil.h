// Byte-level helpers over H.264/H.265 Annex-B frames: parameter-set scan,
// SPS picture size, private SEI records, length-prefixed packets and the
// avcC/hvcC decoder configuration records. All bounds-checked: their input
// comes from the network.
#pragma once

#include <cstdint>
#include <vector>

#include "QuellixPlaysdk/decode/IDecode.h"

namespace qxnal {

// Picture size from a sequence parameter set unit (header byte(s) included).
// 0 on success, negative on error.
int H264DecSPS(const unsigned char* nal, int len, int* width, int* height);
int H265DecSPS(const unsigned char* nal, int len, int* width, int* height);

// Finds the parameter-set prefix of a key frame (data starts at a start code).
// h265 selects the codec. Returns 0 with *key_len > 0 and the parameter sets
// in *header, or -1.
int ScanParameterSets(const unsigned char* data, int len, bool h265, int* key_len, FragmentationHeader* header);

// Private SEI record ("BABA" big-endian / "9988" little-endian length).
struct SeiHit {
  int start = -1;        // offset of its start code
  int payload_off = 0;   // offset of the payload
  int payload_len = 0;
};
// Scans the first offsets of a frame (300 of a key frame, 50 of another).
bool FindPrivateSEI(const unsigned char* data, int len, bool key_frame, bool h264, SeiHit* hit);

// Rewrites every NAL unit of an Annex-B buffer (3- or 4-byte start codes)
// with a 4-byte big-endian length prefix. False when no unit is found.
bool AnnexBToLengthPrefixed(const unsigned char* data, int len, std::vector<unsigned char>& out);

// AVCDecoderConfigurationRecord from the last SPS and PPS of the header;
// -1 when either is missing or too long.
int BuildAvcC(const unsigned char* prefix, int len, const FragmentationHeader& header, std::vector<unsigned char>& out);
// HEVCDecoderConfigurationRecord; -1 unless 1..16 VPS, 1..32 SPS and 1..256 PPS units parse.
int BuildHvcC(const unsigned char* prefix, int len, const FragmentationHeader& header, std::vector<unsigned char>& out);

}  // namespace qxnal
