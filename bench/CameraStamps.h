#pragma once

// Send times the emulated camera records per video frame ("stamp_frames" in
// its config), read back from its request record, and this process's
// CLOCK_MONOTONIC, the clock they are taken on.
#include <string>
#include <vector>

namespace bench {

struct SentFrame {
  std::string session;
  int index = 0;       // frames sent before it in its stream
  int clip_index = 0;  // its picture in camera_video.h264
  bool key = false;
  double at = 0;  // CLOCK_MONOTONIC seconds, before its first packet left
};

// The "frame_sent" records of `log` (a camera_peer request record) from byte
// `from` on, in the order they were written.
std::vector<SentFrame> SentFrames(const std::string& log, size_t from = 0);

// CLOCK_MONOTONIC now, in seconds.
double MonoNow();

// MD5 (hex) of a picture's bytes, as ffmpeg's framemd5 prints it.
std::string Md5Hex(const unsigned char* data, size_t size);

// The framemd5 of every picture of an H.264 elementary stream file, in order
// (empty when ffmpeg fails).
std::vector<std::string> ClipPictureMd5(const std::string& h264_file);

}  // namespace bench
