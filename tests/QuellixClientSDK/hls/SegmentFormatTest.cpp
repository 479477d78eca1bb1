// What the recording reader demultiplexes a segment as: MPEG-TS or MP4 only,
// never a playlist that names other files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuellixPullStream/hls/HLSParser.h"
#include "TestEnv.h"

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

}  // namespace
