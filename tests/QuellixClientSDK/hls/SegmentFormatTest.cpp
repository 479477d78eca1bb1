// What the recording reader demultiplexes a segment as: MPEG-TS or MP4 only,
// never a playlist that names other files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPullStream/hls/HLSParser.h"
#include "TestEnv.h"
#include "common/ZanLog.h"

namespace {

struct Counter : IHlsFrameSink {
  int video = 0;
  int OnHLSFrame(FRAME_INFO* f) override {
    if (f->bVideo) ++video;
    return 0;
  }
};

int VideoFramesOf(const std::string& bytes) {
  Counter sink;
  CHLSParser parser(&sink, "");
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  parser.HandleHlsData(data.data(), static_cast<int>(data.size()));
  return sink.video;
}

TEST(HlsSegmentFormat, APlaylistPosingAsASegmentIsNotFollowed) {
  qivtest::TempDir dir;
  const std::string secret = dir.file("private_recording.ts");
  ASSERT_EQ(qivtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 "
                                "-preset ultrafast -g 5 -f mpegts '" + secret + "'"),
            0);
  const std::string ts = qivtest::readFile(secret);
  ASSERT_FALSE(ts.empty());
  // The same pictures as a segment of their own are read...
  EXPECT_GE(VideoFramesOf(ts), 5);
  // ...but not through a playlist naming the file, by path or by file: address.
  for (const std::string& name : {"file://" + secret, secret}) {
    SCOPED_TRACE(name);
    const std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + name + "\n#EXT-X-ENDLIST\n";
    EXPECT_EQ(VideoFramesOf(playlist), 0);
  }
}

// What the process writes to standard error while fn runs.
std::string captureStderr(const std::function<void()>& fn) {
  qivtest::TempDir dir;
  const std::string path = dir.file("stderr");
  fflush(stderr);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(2);
  dup2(fd, 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  return qivtest::readFile(path);
}

std::mutex log_m;
std::string log_lines;

bool collectLog(char* line, int length, long long) {
  std::lock_guard<std::mutex> lk(log_m);
  log_lines.append(line, static_cast<size_t>(length));
  return true;
}

// A segment FFmpeg cannot open is told in the SDK's log, FFmpeg's own words
// with the reader's, and nowhere else.
TEST(HlsSegmentFormat, WhatFfmpegSaysOfASegmentGoesToTheSdkLog) {
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);
  ZanLog_SetSink(&collectLog, 0);
  // An MP4 header without its movie.
  const std::string ftyp_only = std::string("\0\0\0\x10" "ftypisom\0\0\x02\0", 16);
  std::string err;
  const std::string out = qivtest::captureStdout([&] { err = captureStderr([&] { VideoFramesOf(ftyp_only); }); });
  ZanLog_SetSink(nullptr, 0);
  SetLogLevel(level);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  std::lock_guard<std::mutex> lk(log_m);
  EXPECT_NE(log_lines.find("moov atom not found"), std::string::npos) << log_lines;
  EXPECT_NE(log_lines.find("Could not open source file"), std::string::npos) << log_lines;
}

}  // namespace
