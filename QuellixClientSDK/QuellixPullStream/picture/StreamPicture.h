// File services of the stream interface that touch no session: one I420
// picture written as a JPEG file, and event pictures fetched by address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuellixPullStream/Quex_Stream.h"

typedef void CURL;

class YuvToJpg {
 public:
  // I420 (strides width, width / 2, width / 2) to a JPEG file: 0, or -1.
  // Width and height must be positive and even.
  static int ToJgp(const unsigned char* i420, int width, int height, const char* file_name);
};

class PicDownload {
 public:
  PicDownload();
  ~PicDownload();
  PicDownload(const PicDownload&) = delete;
  PicDownload& operator=(const PicDownload&) = delete;
  // 0, -1 nothing downloaded (or what came is not a picture), -2 file not
  // writable.
  int DownloadPicture(const std::string& url, const std::string& path);
  // True when data is a JPEG, PNG, BMP, GIF or WebP file whose first picture
  // decodes whole: the decoder reports no damage (a JPEG is decoded by the
  // program's reader's own decode, picture::jpeg_decode, which says what
  // damage refuses it; a WebP is decoded as the program's reader decodes
  // it, an animation's first frame included), a JPEG's markers lead from its
  // start to its end marker, a GIF's blocks to its trailer (its first image's
  // data giving a row at least) and a PNG's chunks to its end chunk (what
  // follows is ignored), a BMP holds all its rows (or its runs reach their
  // end). Any kind is refused undecoded when its header declares a picture
  // larger than a camera sends (picture::kMaxDeclaredSide a side,
  // picture::kMaxDeclaredPixels in all), and a lossless WebP when it names
  // more than picture::kMaxWebpPrefixGroups prefix-code groups.
  static bool DecodesAsPicture(const std::vector<uint8_t>& data);

 private:
  CURL* curl_handle_;
};

// What the stream functions of the same names do.
bool StreamPicture_ConvertToJPG(unsigned char* i420, int width, int height, const char* file_name);
bool StreamPicture_BatchDownloadPicByUrl(_Stream_BatchDownloadPicByUrlInfo* info);
