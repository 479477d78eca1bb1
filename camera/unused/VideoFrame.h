/*
 * Copies the given bytes into a heap array that the frame frees on destruction; copying a frame is
 * disabled so that two never delete the same array.
 */
#pragma once

#include <cstring>

// One encoded video frame with an owned copy of its bytes.
class VideoFrame {
 public:
  // A length of zero or below allocates an empty array and skips the copy.
  VideoFrame(const char* data, int length) : length_(length), data_(new char[length > 0 ? length : 0]) {
    if (length > 0) memcpy(data_, data, static_cast<size_t>(length));
  }
  ~VideoFrame() { delete[] data_; }
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  int length() const { return length_; }
  const char* data() const { return data_; }
  bool isPlayback() const { return false; }
  bool isShowTime() const { return false; }
  bool isShowLogo() const { return false; }
  bool isDecrypt() const { return false; }

 private:
  int length_;
  char* data_;
};
