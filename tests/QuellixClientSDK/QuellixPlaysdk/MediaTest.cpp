// Real H.264/H.265/G.711/AAC media made by the ffmpeg program, decoded and
// recorded by the engine and checked against ffmpeg's own output.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "AnnexBSplit.h"
#include "PlayTestSupport.h"
#include "QuellixPlaysdk/PlayMdl.h"
#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPlaysdk/decode/DecGraph.h"
#include "QuellixPlaysdk/decode/NalUtil.h"
#include "QuellixPlaysdk/decode/ffmpegH264VideoDecoder.h"
#include "TestEnv.h"

using namespace playtest;

namespace {

constexpr int kFrames = 12;

std::string md5Hex(const unsigned char* d, size_t n) {
  uint8_t out[16];
  av_md5_sum(out, d, static_cast<int>(n));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", out[i]);
  return hex;
}

// MD5 of every decoded picture as ffmpeg reports it (first video stream), in
// the order of its pts column. For a raw stream (one tick per frame) element k
// is the picture of the k-th frame.
std::vector<std::string> parseFrameMd5(const std::string& out, const std::string& input, bool one_tick_per_frame) {
  std::multimap<long long, std::string> by_pts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    int index = 0;
    long long dts = 0, pts = 0;
    if (sscanf(line.c_str(), "%d, %lld, %lld", &index, &dts, &pts) != 3) continue;
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    by_pts.emplace(pts, md5);
  }
  std::vector<std::string> md5;
  const long long first = by_pts.empty() ? 0 : by_pts.begin()->first;
  for (auto& kv : by_pts) {
    if (one_tick_per_frame) {
      EXPECT_EQ(kv.first, first + static_cast<long long>(md5.size())) << input;
    }
    md5.push_back(kv.second);
  }
  return md5;
}

std::vector<std::string> frameMd5(const std::string& input, bool one_tick_per_frame = false) {
  std::string out;
  int rc = qivtest::runCommand("ffmpeg -v error -i '" + input + "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 - 2>/dev/null",
                               &out);
  EXPECT_EQ(rc, 0) << input;
  return parseFrameMd5(out, input, one_tick_per_frame);
}

// The same for several files in one ffmpeg run (each run of the program
// costs more CPU than decoding a short clip): input k's list is element k.
std::vector<std::vector<std::string>> frameMd5s(const std::vector<std::string>& inputs, bool one_tick_per_frame) {
  std::string cmd = "ffmpeg -v error -y";
  for (auto& in : inputs) cmd += " -i '" + in + "'";
  for (size_t k = 0; k < inputs.size(); ++k)
    cmd += " -map " + std::to_string(k) + ":v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 '" + inputs[k] +
           ".framemd5'";
  EXPECT_EQ(qivtest::runCommand(cmd + " 2>&1"), 0) << cmd;
  std::vector<std::vector<std::string>> all;
  for (auto& in : inputs) all.push_back(parseFrameMd5(qivtest::readFile(in + ".framemd5"), in, one_tick_per_frame));
  return all;
}

struct Stream {
  std::string file;
  std::vector<AccessUnit> aus;
  std::vector<std::string> md5;
};

class Media : public ::testing::Test {
 protected:
  static qivtest::TempDir* dir_;
  static std::map<std::string, Stream>* streams_;

  static void SetUpTestSuite() {
    dir_ = new qivtest::TempDir();
    streams_ = new std::map<std::string, Stream>();
    // Input 0 is 160x120; input 1, 128x96, has rows of 128 and 64 bytes,
    // which the decoder lays back to back (its row alignment divides them),
    // where 160x120's rows are padded. The sources end (ffmpeg with several
    // outputs keeps reading an endless one after its outputs are done).
    const std::string inputs =
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i testsrc=size=128x96:rate=25:duration=1";
    const struct {
      const char* name;
      std::string args;
      bool h265;
      int input = 0;
    } specs[] = {
        {"h264", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -pix_fmt yuv420p -f h264", false},
        {"h264_128x96", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -pix_fmt yuv420p -f h264", false, 1},
        {"h264_slices", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -pix_fmt yuv420p -x264-params slices=4 -f h264",
         false},
        {"h264_aud", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -pix_fmt yuv420p -x264-params aud=1:slices=2 -f h264",
         false},
        {"hevc",
         "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params "
         "bframes=0:keyint=6:min-keyint=6:no-open-gop=1:log-level=none -f hevc",
         true},
        {"hevc_slices",
         "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params "
         "bframes=0:keyint=6:min-keyint=6:no-open-gop=1:slices=2:aud=1:log-level=none -f hevc",
         true},
        {"hevc10",
         "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
         "bframes=0:keyint=6:min-keyint=6:no-open-gop=1:log-level=none -f hevc",
         true},
    };
    // Every stream made by one ffmpeg run and read back by another: each run
    // of the program costs far more CPU than these short clips.
    std::string cmd = "ffmpeg -v error -y " + inputs;
    std::vector<std::string> files;
    for (auto& sp : specs) {
      files.push_back(dir_->file(std::string(sp.name) + (sp.h265 ? ".hevc" : ".h264")));
      cmd += " -map " + std::to_string(sp.input) + ":v -frames:v " + std::to_string(kFrames) + " " + sp.args + " '" +
             files.back() + "'";
    }
    if (qivtest::runCommand(cmd + " 2>&1") != 0) return;  // stream() reports each one missing
    const std::vector<std::vector<std::string>> md5 = frameMd5s(files, true);
    for (size_t k = 0; k < files.size(); ++k) {
      Stream st;
      st.file = files[k];
      st.aus = splitAnnexB(readBytes(st.file), specs[k].h265);
      st.md5 = md5[k];
      (*streams_)[specs[k].name] = st;
    }
  }
  static void TearDownTestSuite() {
    delete streams_;
    delete dir_;
  }
  void SetUp() override {
    CDecGraph::SetVideoDecoderFactory(nullptr);
    rec().clear();
    registerCallbacks();
    Quex_Play_SetLogLevel(PLAY_LS_ERROR);
    Quex_Play_SetDecType(PLAY_DEC_FORCE_SOFTWARE);
  }
  void TearDown() override {
    for (long h : handles_) Quex_Play_CloseStream(h);
    rec().clear();
    useRealClock();
  }
  long open(Play_StreamMode mode) {
    long h = Quex_Play_OpenStream(mode, nullptr);
    handles_.push_back(h);
    return h;
  }
  const Stream& stream(const std::string& name) {
    auto it = streams_->find(name);
    if (it == streams_->end()) ADD_FAILURE() << "ffmpeg could not make " << name;
    static Stream empty;
    return it == streams_->end() ? empty : it->second;
  }
  // Feeds a stream frame by frame on the calling thread.
  void feedDirect(long h, const Stream& st, ENCODE_TYPE enc, int64_t t0 = 1000) {
    for (size_t i = 0; i < st.aus.size(); ++i) {
      std::vector<unsigned char> b = st.aus[i].bytes;
      FRAME_INFO fi = videoInfo(b, st.aus[i].key, t0 + static_cast<int64_t>(i) * 40, enc);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true)) << i;
    }
  }
  // Every frame handed in (time stamps t0, t0 + 40, ...) comes out once, in
  // order, as its own picture under its own time stamp.
  static void expectPicturesMatch(const std::vector<Picture>& pics, const Stream& st, const std::string& name,
                                  int64_t t0 = 1000, int w = 160, int h = 120) {
    ASSERT_EQ(st.md5.size(), st.aus.size()) << name;
    ASSERT_EQ(pics.size(), st.md5.size()) << name;
    for (size_t i = 0; i < pics.size(); ++i) {
      EXPECT_EQ(pics[i].ts, t0 + static_cast<int64_t>(i) * 40) << name << " picture " << i;
      const int64_t k = (pics[i].ts - t0) / 40;
      if (k < 0 || k >= static_cast<int64_t>(st.md5.size())) continue;
      EXPECT_EQ(pics[i].w, w) << name;
      EXPECT_EQ(pics[i].h, h) << name;
      EXPECT_EQ(md5Hex(pics[i].data.data(), pics[i].data.size()), st.md5[k]) << name << " picture at " << pics[i].ts;
    }
  }
  void expectPicturesMatch(const Stream& st, const char* name, int w = 160, int h = 120) {
    std::lock_guard<std::mutex> lk(rec().m);
    expectPicturesMatch(rec().pictures, st, name, 1000, w, h);
  }
  std::vector<long> handles_;
};
qivtest::TempDir* Media::dir_ = nullptr;
std::map<std::string, Stream>* Media::streams_ = nullptr;

TEST_F(Media, EveryPictureMatchesFfmpegForSingleAndMultiUnitFrames) {
  // Software decoding threads: one for single-slice H.264, where a second
  // has nothing to do; the default two otherwise.
  const struct {
    const char* name;
    ENCODE_TYPE enc;
    int threads;
    int w = 160, h = 120;
  } cases[] = {{"h264", EncTypeH264, 1},
               {"h264_128x96", EncTypeH264, 1, 128, 96},
               {"h264_slices", EncTypeH264, 2},
               {"h264_aud", EncTypeH264, 2},
               {"hevc", EncTypeH265, 2},
               {"hevc_slices", EncTypeH265, 2},
               {"hevc10", EncTypeH265, 2}};
  for (auto& c : cases) {
    rec().clear();
    const Stream& st = stream(c.name);
    ASSERT_EQ(st.aus.size(), static_cast<size_t>(kFrames)) << c.name;
    long h = open(STREAME_FILE);
    feedDirect(h, st, c.enc);
    expectPicturesMatch(st, c.name, c.w, c.h);
    EXPECT_EQ(Quex_Play_GetDecType(h), PLAY_DEC_BY_SOFTWARE);
    EXPECT_EQ(CPlayMdl::Instance()->find(h)->graph()->decodeThreads(), c.threads) << c.name;
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_FALSE(rec().events.empty()) << c.name;
    EXPECT_EQ(rec().events[0].type, ET_RESOLUTION_CHANGE);
    // H.264 sizes are cropped (128 coded lines); H.265 sizes are the coded ones.
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(rec().events[0].msg, c.enc == EncTypeH264 ? size : "160x128") << c.name;
  }
}

// A closed handle's decoder is kept open for the next handle: the same
// stream decodes again without opening a decoder; another codec, other
// parameter sets or another thread setting start afresh; every picture
// still matches.
TEST_F(Media, DecodersOfClosedHandlesAreReusedAndStillDecodeExactly) {
  const struct {
    const char* name;
    ENCODE_TYPE enc;
    int thread_setting;
    bool opens;  // a decoder is opened for this handle
  } steps[] = {{"h264", EncTypeH264, 2, true},         {"h264", EncTypeH264, 2, false},
               {"hevc", EncTypeH265, 2, true},         {"hevc", EncTypeH265, 2, false},
               {"h264_slices", EncTypeH264, 2, true},  {"h264_slices", EncTypeH264, 2, false},
               {"h264_slices", EncTypeH264, 1, true}};
  while (ffmpegH264VideoDecoder* d = ffmpegH264VideoDecoder::TakeIdle(false)) delete d;  // none kept yet
  for (auto& st : steps) {
    rec().clear();
    ffmpegH264VideoDecoder::SetSoftwareThreads(st.thread_setting);
    const int opens = ffmpegH264VideoDecoder::OpenCount();
    long h = Quex_Play_OpenStream(STREAME_FILE, nullptr);
    feedDirect(h, stream(st.name), st.enc);
    const int threads = CPlayMdl::Instance()->find(h)->graph()->decodeThreads();
    // Compared while the handle is open, as every other exactness check does.
    expectPicturesMatch(stream(st.name), st.name);
    Quex_Play_CloseStream(h);
    EXPECT_EQ(ffmpegH264VideoDecoder::OpenCount() - opens, st.opens ? 1 : 0) << st.name;
    EXPECT_EQ(threads, std::string(st.name) == "h264" ? 1 : st.thread_setting) << st.name;  // single slice: 1
  }
  ffmpegH264VideoDecoder::SetSoftwareThreads(2);
}

TEST_F(Media, HardwareFirstFallsBackToSoftwareAndQueuedFramesPlay) {
  Quex_Play_SetDecType(PLAY_DEC_HARDWARE_FIRST);
  useFakeClock(5000000);
  const Stream& st = stream("h264");
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  for (size_t i = 0; i < st.aus.size(); ++i) {
    std::vector<unsigned char> b = st.aus[i].bytes;
    FRAME_INFO fi = videoInfo(b, st.aus[i].key, 1000 + static_cast<int64_t>(i) * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false));
  }
  Quex_Play_Pause(h, false);
  ASSERT_TRUE(waitFor([&] {
    advance(40);
    return Quex_Play_GetRemainFrameCount(h) == 0 && rec().pictureCount() >= st.md5.size();
  }));
  Quex_Play_Pause(h, true);  // no re-sends while comparing
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> lk(rec().m);
    // Drop re-sends of a paused picture (time stamp 0).
    auto& p = rec().pictures;
    p.erase(std::remove_if(p.begin(), p.end(), [](const Picture& x) { return x.ts == 0; }), p.end());
  }
  expectPicturesMatch(st, "queued h264");
  EXPECT_EQ(Quex_Play_GetDecType(h), PLAY_DEC_BY_SOFTWARE);
  int w = 0, hh = 0;
  unsigned char* pic = Quex_Play_LockAndGetBuffer(h, &w, &hh);
  EXPECT_NE(pic, nullptr);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(hh, 120);
  Quex_Play_ReleaseBuffer(h);
}

std::atomic<int> g_held_as_error{0};
bool countHeldAsError(char* line, int, long long) {
  if (strstr(line, "decode error = 0") || strstr(line, "data == NULL")) g_held_as_error++;
  return true;
}

TEST_F(Media, ReorderedPicturesKeepTheirOwnTimeStampsAndAHeldPictureIsNoError) {
  qivtest::TempDir dir;
  const std::string mp4 = dir.file("bframes.mp4"), es = dir.file("bframes.h264");
  ASSERT_EQ(qivtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 12 -c:v libx264 "
                                "-preset ultrafast -bf 2 -g 12 -x264-params b-adapt=0:b-pyramid=none -pix_fmt yuv420p '" +
                                mp4 + "' && ffmpeg -v error -y -i '" + mp4 +
                                "' -c copy -bsf:v h264_mp4toannexb -f h264 '" + es + "'"),
            0);
  // Packets in decoding order with their presentation times.
  std::string out;
  ASSERT_EQ(qivtest::runCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + mp4 + "'",
                                &out),
            0);
  std::vector<int64_t> pts_ms;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) pts_ms.push_back(static_cast<int64_t>(atof(line.c_str()) * 1000 + 0.5));
  std::vector<AccessUnit> aus = splitAnnexB(readBytes(es), false);
  ASSERT_EQ(aus.size(), 12u);
  ASSERT_EQ(pts_ms.size(), 12u);
  ASSERT_FALSE(std::is_sorted(pts_ms.begin(), pts_ms.end()));  // really reordered
  const std::vector<std::string> md5 = frameMd5(mp4);
  ASSERT_EQ(md5.size(), 12u);
  const int64_t first = *std::min_element(pts_ms.begin(), pts_ms.end());

  Quex_Play_SetLogLevel(PLAY_LS_WARNING);
  g_held_as_error = 0;
  ZanLog_SetSink(&countHeldAsError, 0);
  long h = open(STREAME_FILE);
  for (size_t i = 0; i < aus.size(); ++i) {
    std::vector<unsigned char> b = aus[i].bytes;
    FRAME_INFO fi = videoInfo(b, aus[i].key, 1000 + pts_ms[i] - first);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true)) << i;
  }
  ZanLog_SetSink(nullptr, 0);
  EXPECT_EQ(g_held_as_error.load(), 0);
  std::lock_guard<std::mutex> lk(rec().m);
  const auto& pics = rec().pictures;
  // In display order, each under its own time stamp; the reorder delay keeps
  // at most the last two inside the decoder at the end of the stream.
  ASSERT_GE(pics.size() + 2, md5.size());
  for (size_t i = 0; i < pics.size(); ++i) {
    EXPECT_EQ(pics[i].ts, 1000 + static_cast<int64_t>(i) * 40) << i;
    EXPECT_EQ(md5Hex(pics[i].data.data(), pics[i].data.size()), md5[i]) << "picture at " << pics[i].ts;
  }
}

struct Probe {
  std::map<std::string, std::string> video, audio;
  std::vector<std::pair<int, long long>> packets;  // stream index, dts
};

Probe probe(const std::string& file) {
  Probe p;
  std::string out;
  // Streams and packets in one run of the program.
  qivtest::runCommand("ffprobe -v error -show_entries "
                      "stream=index,codec_type,codec_name,codec_tag_string,time_base,nb_frames,start_time,duration,sample_rate,"
                      "width,height:packet=stream_index,dts -of default=nw=0 '" + file + "'",
                      &out);
  std::istringstream in(out);
  std::string line;
  std::map<std::string, std::string> cur;
  while (std::getline(in, line)) {
    if (line == "[/STREAM]") {
      (cur["codec_type"] == "video" ? p.video : p.audio) = cur;
      cur.clear();
    } else if (line == "[/PACKET]") {
      int si;
      long long dts;
      if (sscanf(cur["stream_index"].c_str(), "%d", &si) == 1 && sscanf(cur["dts"].c_str(), "%lld", &dts) == 1)
        p.packets.push_back({si, dts});
      cur.clear();
    } else if (line == "[STREAM]" || line == "[PACKET]") {
      cur.clear();
    } else if (line.find('=') != std::string::npos) {
      cur[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return p;
}

std::atomic<int> g_sps_changed{0};
bool countSpsChanges(char* line, int, long long) {
  if (strstr(line, "sps changed, need reset codec")) g_sps_changed++;
  return true;
}

TEST_F(Media, RecordingStartsAtTheNextKeyFrameAndEqualParameterSetsKeepTheDecoder) {
  qivtest::TempDir out;
  const Stream& st = stream("hevc");
  Quex_Play_SetLogLevel(PLAY_LS_WARNING);
  g_sps_changed = 0;
  ZanLog_SetSink(&countSpsChanges, 0);
  long h = open(STREAME_FILE);
  const std::string file = out.file("mid.mp4");
  for (size_t i = 0; i < st.aus.size(); ++i) {
    if (i == 2) Quex_Play_StartConvMp4(h, file.c_str());
    std::vector<unsigned char> b = st.aus[i].bytes;
    FRAME_INFO fi = videoInfo(b, st.aus[i].key, 1000 + static_cast<int64_t>(i) * 40, EncTypeH265);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  }
  ZanLog_SetSink(nullptr, 0);
  EXPECT_EQ(g_sps_changed.load(), 0);  // the second key frame repeats the same parameter sets
  EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), 5 * 40);
  ASSERT_TRUE(Quex_Play_StopConvMp4(h));
  Probe p = probe(file);
  EXPECT_EQ(p.video["nb_frames"], "6");  // from the key frame at frame 6 on
  std::vector<std::string> md5 = frameMd5(file);
  EXPECT_EQ(md5, std::vector<std::string>(st.md5.begin() + 6, st.md5.end()));
}

TEST_F(Media, SizeChangeDeliversTheNewSizeAndClosesTheRecording) {
  qivtest::TempDir dir;
  const Stream& small = stream("h264");
  Stream big;
  big.file = dir.file("big.h264");
  ASSERT_EQ(qivtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v libx264 "
                                "-preset ultrafast -bf 0 -pix_fmt yuv420p -f h264 '" + big.file + "'"),
            0);
  big.aus = splitAnnexB(readBytes(big.file), false);
  big.md5 = frameMd5(big.file, true);
  ASSERT_EQ(big.aus.size(), 6u);
  long h = open(STREAME_FILE);
  const std::string rec_file = dir.file("rec.mp4");
  Quex_Play_StartConvMp4(h, rec_file.c_str());
  feedDirect(h, small, EncTypeH264, 1000);
  Quex_Play_SetLogLevel(PLAY_LS_WARNING);
  g_sps_changed = 0;
  ZanLog_SetSink(&countSpsChanges, 0);
  const int64_t t1 = 1000 + kFrames * 40;
  feedDirect(h, big, EncTypeH264, t1);
  ZanLog_SetSink(nullptr, 0);
  EXPECT_EQ(g_sps_changed.load(), 1);  // one reset at the first key frame of the new size
  EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), 0);
  EXPECT_FALSE(Quex_Play_StopConvMp4(h));  // closed by the size change
  EXPECT_EQ(probe(rec_file).video["width"], "160");
  {
    std::lock_guard<std::mutex> lk(rec().m);
    std::vector<Picture> before, after;
    for (auto& p : rec().pictures) (p.ts < t1 ? before : after).push_back(p);
    // The last picture of the old size is not lost at the switch.
    expectPicturesMatch(before, small, "before the switch");
    expectPicturesMatch(after, big, "after the switch", t1, 320, 240);
    std::vector<std::string> sizes;
    for (auto& e : rec().events)
      if (e.type == ET_RESOLUTION_CHANGE) sizes.push_back(e.msg);
    EXPECT_EQ(sizes, (std::vector<std::string>{"160x120", "320x240"}));
  }
  int w = 0, hh = 0;
  Quex_Play_LockAndGetBuffer(h, &w, &hh);
  Quex_Play_ReleaseBuffer(h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(hh, 240);
}

TEST_F(Media, OtherPictureFormatsAreConvertedToEvenSizedI420) {
  qivtest::TempDir dir;
  const char* const sizes[] = {"160x120", "161x121"};
  auto file = [&](const char* size) { return dir.file(std::string("yuv444_") + size + ".h264"); };
  // Both streams made in one ffmpeg run, and the references in another.
  std::string make = "ffmpeg -v error -y", convert = "ffmpeg -v error -y";
  for (const char* size : sizes) make += std::string(" -f lavfi -i testsrc=size=") + size + ":rate=25:duration=1";
  for (int k = 0; k < 2; ++k) {
    make += " -map " + std::to_string(k) +
            ":v -frames:v 4 -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv444p -f h264 '" + file(sizes[k]) + "'";
    convert += " -i '" + file(sizes[k]) + "'";
  }
  // Reference: ffmpeg's own conversion with the same scaler.
  for (int k = 0; k < 2; ++k)
    convert += " -map " + std::to_string(k) + ":v -vf scale=160:120 -sws_flags bilinear -pix_fmt yuv420p -f rawvideo '" +
               file(sizes[k]) + ".yuv'";
  ASSERT_EQ(qivtest::runCommand(make), 0);
  ASSERT_EQ(qivtest::runCommand(convert), 0);
  for (const char* size : sizes) {
    rec().clear();
    Stream st;
    st.aus = splitAnnexB(readBytes(file(size)), false);
    ASSERT_EQ(st.aus.size(), 4u);
    long h = open(STREAME_FILE);
    feedDirect(h, st, EncTypeH264);
    std::vector<unsigned char> ref = readBytes(file(size) + ".yuv");
    std::lock_guard<std::mutex> lk(rec().m);
    ASSERT_GE(rec().pictures.size(), 2u) << size;
    for (size_t i = 0; i < rec().pictures.size(); ++i) {
      const Picture& p = rec().pictures[i];
      ASSERT_EQ(p.w, 160) << size;
      ASSERT_EQ(p.h, 120) << size;
      ASSERT_EQ(p.data.size(), 160u * 120 * 3 / 2);
      ASSERT_GE(ref.size(), (i + 1) * p.data.size());
      int worst = 0;
      for (size_t k = 0; k < p.data.size(); ++k)
        worst = std::max(worst, std::abs(int(p.data[k]) - int(ref[i * p.data.size() + k])));
      EXPECT_LE(worst, 3) << size << " picture " << i;
    }
  }
}

TEST_F(Media, RecordingsHoldEveryFrameAndPlayBackIdentically) {
  const struct {
    const char* name;
    ENCODE_TYPE enc;
    const char* codec;
    const char* tag;
  } cases[] = {{"h264_slices", EncTypeH264, "h264", "avc1"}, {"hevc_slices", EncTypeH265, "hevc", "hvc1"}};
  qivtest::TempDir out;
  for (auto& c : cases) {
    const Stream& st = stream(c.name);
    long h = open(STREAME_FILE);
    const std::string file = out.file(std::string(c.name) + ".mp4");
    ASSERT_TRUE(Quex_Play_StartConvMp4(h, file.c_str()));
    std::vector<unsigned char> alaw(320, 0xD5);
    for (size_t i = 0; i < st.aus.size(); ++i) {
      std::vector<unsigned char> b = st.aus[i].bytes;
      // Frames 4 and 5 carry the same time stamp: both are kept.
      const int64_t ts = 1000 + static_cast<int64_t>(i == 5 ? 4 : i) * 40;
      FRAME_INFO fi = videoInfo(b, st.aus[i].key, ts, c.enc);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
      FRAME_INFO a = audioInfo(alaw, EncTypeG711A, ts);
      Quex_Play_InputFrame(h, &a, false);
    }
    EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), (kFrames - 1) * 40);
    ASSERT_TRUE(Quex_Play_StopConvMp4(h));
    EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), 0);
    Probe p = probe(file);
    EXPECT_EQ(p.video["codec_name"], c.codec);
    EXPECT_EQ(p.video["codec_tag_string"], c.tag);
    EXPECT_EQ(p.video["time_base"], "1/90000");
    EXPECT_EQ(p.video["nb_frames"], std::to_string(kFrames));
    EXPECT_EQ(p.audio["codec_name"], "aac");
    EXPECT_EQ(p.audio["sample_rate"], "8000");
    long long last[2] = {LLONG_MIN, LLONG_MIN};
    for (auto& pk : p.packets) {
      ASSERT_LT(pk.first, 2);
      EXPECT_GT(pk.second, last[pk.first]) << c.name;
      last[pk.first] = pk.second;
    }
    const double vd = atof(p.video["duration"].c_str()), ad = atof(p.audio["duration"].c_str());
    EXPECT_NEAR(ad, vd, 1024.0 / 8000 + 0.04) << c.name;
    // The stored samples decode to the same pictures as the source.
    EXPECT_EQ(frameMd5(file), st.md5) << c.name;
  }
}

TEST_F(Media, LargePcmFramesAreEncodedWhole) {
  qivtest::TempDir out;
  const Stream& st = stream("h264");
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  const std::string file = out.file("pcm.mp4");
  std::vector<unsigned char> pcm(4096);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 13);
  FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 900);
  Quex_Play_InputFrame(h, &a, false);  // 8 kHz mono 16-bit for the recording
  Quex_Play_StartConvMp4(h, file.c_str());
  for (size_t i = 0; i < st.aus.size(); ++i) {
    std::vector<unsigned char> b = st.aus[i].bytes;
    FRAME_INFO fi = videoInfo(b, st.aus[i].key, 1000 + static_cast<int64_t>(i) * 256);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
    // 2048 samples per call: two encoder frames each time.
    a = audioInfo(pcm, EncTypePCM8, 1000 + static_cast<int64_t>(i) * 256);
    Quex_Play_InputFrame(h, &a, false);
  }
  ASSERT_TRUE(Quex_Play_StopConvMp4(h));
  Probe p = probe(file);
  int audio_packets = 0;
  for (auto& pk : p.packets) audio_packets += pk.first == 1;
  // 12 x 2048 samples = 24 frames, plus the encoder's delay drained at the end.
  EXPECT_GE(audio_packets, 24);
  EXPECT_NEAR(atof(p.audio["duration"].c_str()), kFrames * 0.256, 0.13);
}

// The first moment of a file's 8 kHz sound that is loud (its first 64-sample
// window with at least half the loudest window's energy; the coder's pre-echo
// before a sharp start is much weaker), in seconds; -1 when ffmpeg decodes no
// sound into raw.
static double soundOnsetSeconds(const std::string& file, const std::string& raw) {
  if (qivtest::runCommand("ffmpeg -v error -y -i '" + file + "' -map 0:a -af aresample=async=1:first_pts=0 -f s16le '" +
                          raw + "'") != 0)
    return -1;
  std::vector<unsigned char> dec = readBytes(raw);
  std::vector<double> energy;  // per 64-sample window
  for (size_t w = 0; (w + 1) * 128 <= dec.size(); ++w) {
    double e = 0;
    for (size_t i = w * 128; i < (w + 1) * 128; i += 2) {
      const double v = static_cast<int16_t>(dec[i] | (dec[i + 1] << 8));
      e += v * v;
    }
    energy.push_back(e);
  }
  if (energy.empty()) return -1;
  const double loudest = *std::max_element(energy.begin(), energy.end());
  size_t onset = 0;
  while (onset < energy.size() && energy[onset] < loudest / 2) ++onset;
  return onset * 64 / 8000.0;
}

TEST_F(Media, RefusedAudioFormatLeavesAudioOutAndRefusedPcmIsRecordedOnce) {
  qivtest::TempDir out;
  const Stream& st = stream("h264");
  {
    // 6000 Hz is no AAC rate: the file still gets its video.
    long h = open(STREAME_FILE);
    Quex_Play_Pause(h, true);
    std::vector<unsigned char> pcm(1200, 0);
    FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 900, 16, 6000, 1);
    Quex_Play_InputFrame(h, &a, false);
    const std::string file = out.file("6000.mp4");
    Quex_Play_StartConvMp4(h, file.c_str());
    for (size_t i = 0; i < st.aus.size(); ++i) {
      std::vector<unsigned char> b = st.aus[i].bytes;
      FRAME_INFO fi = videoInfo(b, st.aus[i].key, 1000 + static_cast<int64_t>(i) * 40);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
      a = audioInfo(pcm, EncTypePCM8, 1000 + static_cast<int64_t>(i) * 40, 16, 6000, 1);
      Quex_Play_InputFrame(h, &a, false);
    }
    EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), (kFrames - 1) * 40);
    EXPECT_TRUE(Quex_Play_StopConvMp4(h));
    Probe p = probe(file);
    EXPECT_EQ(p.video["nb_frames"], std::to_string(kFrames));
    EXPECT_TRUE(p.audio.empty());
    EXPECT_EQ(frameMd5(file), st.md5);
  }
  {
    // A PCM frame refused by the full queue is handed in again: recorded once.
    long h = open(STREAME_FILE);
    Quex_Play_Pause(h, true);  // nothing drains the PCM queue
    const std::string file = out.file("refused.mp4");
    Quex_Play_StartConvMp4(h, file.c_str());
    std::vector<unsigned char> b = st.aus[0].bytes;
    FRAME_INFO fi = videoInfo(b, true, 1000);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
    std::vector<unsigned char> pcm(2048, 9);  // one AAC frame of 8 kHz mono each
    int accepted = 0, refused = 0;
    for (int i = 0; i < 300 && refused < 10; ++i) {
      FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 1000 + accepted * 128);
      if (Quex_Play_InputFrame(h, &a, false))
        ++accepted;
      else
        ++refused;
    }
    ASSERT_EQ(refused, 10);
    ASSERT_GT(accepted, 100);
    // A recording holds the sound up to its last picture: one after the sound.
    b = st.aus[1].bytes;
    fi = videoInfo(b, false, 1000 + accepted * 128);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
    ASSERT_TRUE(Quex_Play_StopConvMp4(h));
    int audio_packets = 0;
    for (auto& pk : probe(file).packets) audio_packets += pk.first == 1;
    EXPECT_GE(audio_packets, accepted);
    EXPECT_LE(audio_packets, accepted + 2);  // the encoder's delay drained at the end
  }
}

TEST_F(Media, AudioAndVideoOfARecordingShareTheFirstVideoFramesOrigin) {
  qivtest::TempDir out;
  const Stream& st = stream("h264");
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);
  const std::string file = out.file("sync.mp4");
  Quex_Play_StartConvMp4(h, file.c_str());
  std::vector<unsigned char> pcm(2048);  // 128 ms of 8 kHz mono
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<unsigned char>(i * 7);
  // As in live playback: video is recorded when it is decoded, after the
  // jitter delay, while audio is recorded as it arrives, 256 ms ahead.
  for (size_t i = 0; i < st.aus.size(); ++i) {
    std::vector<unsigned char> b = st.aus[i].bytes;
    FRAME_INFO fi = videoInfo(b, st.aus[i].key, 1000 + static_cast<int64_t>(i) * 40);
    ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
    if (i % 3 == 0) {
      FRAME_INFO a = audioInfo(pcm, EncTypePCM8, 1256 + static_cast<int64_t>(i / 3) * 128);
      Quex_Play_InputFrame(h, &a, false);
    }
  }
  ASSERT_TRUE(Quex_Play_StopConvMp4(h));
  std::string times;
  ASSERT_EQ(qivtest::runCommand("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 '" + file + "'",
                                &times),
            0);
  EXPECT_NE(times.find("video,0.000000"), std::string::npos) << times;
  // Decoded on the file's own timeline (silence before the first audio
  // packet), the sound handed in at 1256 starts 256 ms after the picture of
  // 1000, within one audio frame.
  const std::string raw = out.file("sync.s16");
  const double onset = soundOnsetSeconds(file, raw);
  ASSERT_GE(onset, 0.0) << "no sound decoded";
  EXPECT_NEAR(onset, 0.256, 1024.0 / 8000) << times;
}

// Recorded playback: the source sends faster than real time, so the queue
// holds pictures, and the sound that came with them, well ahead of what is
// decoded. A recording started then holds the sound of its own pictures:
// from its first picture on (sound that arrived before the start included)
// to its last (sound of pictures not yet decoded left out), each sound at
// its picture's place.
TEST_F(Media, PlaybackRecordingHoldsTheSoundOfItsOwnPictures) {
  qivtest::TempDir out;
  const Stream& st = stream("h264");
  ASSERT_EQ(st.aus.size(), static_cast<size_t>(kFrames));
  ASSERT_TRUE(st.aus[0].key && st.aus[6].key);
  long h = open(STREAME_FILE);
  Quex_Play_Pause(h, true);  // decoded one by one below
  const std::string file = out.file("card.mp4");
  // 4 x 12 pictures of 40 ms from 1000 on, each with 40 ms of 8 kHz sound:
  // silence up to 1600, a tone from there on.
  std::vector<unsigned char> silence(320, 0), tone(320);
  for (size_t i = 0; i + 1 < tone.size(); i += 2) {
    const int16_t v = static_cast<int16_t>(12000 * ((i / 2) % 16 < 8 ? 1 : -1));  // 500 Hz square
    tone[i] = static_cast<unsigned char>(v & 0xFF);
    tone[i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  auto queue = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::vector<unsigned char> b = st.aus[i % kFrames].bytes;
      const int64_t ts = 1000 + i * 40;
      FRAME_INFO fi = videoInfo(b, st.aus[i % kFrames].key, ts);
      ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, false)) << i;  // queued
      for (int64_t t : {ts, ts + 20}) {
        FRAME_INFO a = audioInfo(t < 1600 ? silence : tone, EncTypePCM8, t);
        ASSERT_TRUE(Quex_Play_InputFrame(h, &a, false)) << t;
      }
    }
  };
  // Two dozen pictures queued, then the recording starts; twelve are shown,
  // two dozen more come (their sound arriving during the recording, ahead
  // of its pictures), and two dozen more are shown: 36 of the 48 pictures
  // are decoded and recorded, 1000 to 2400.
  queue(0, 2 * kFrames);
  ASSERT_TRUE(Quex_Play_StartConvMp4(h, file.c_str()));
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(Quex_Play_PlayOne(h)) << i;
  queue(2 * kFrames, 4 * kFrames);
  const int recorded = 3 * kFrames;
  for (int i = kFrames; i < recorded; ++i) ASSERT_TRUE(Quex_Play_PlayOne(h)) << i;
  EXPECT_EQ(Quex_Play_GetCurMp4Duration(h), (recorded - 1) * 40);
  ASSERT_TRUE(Quex_Play_StopConvMp4(h));

  Probe p = probe(file);
  EXPECT_EQ(p.video["nb_frames"], std::to_string(recorded));
  ASSERT_FALSE(p.audio.empty());
  const double vs = atof(p.video["start_time"].c_str()), vd = atof(p.video["duration"].c_str());
  const double as = atof(p.audio["start_time"].c_str()), ad = atof(p.audio["duration"].c_str());
  EXPECT_NEAR(vs, 0.0, 0.001);
  // Within one AAC frame (128 ms at 8 kHz) and the encoder's delay.
  EXPECT_NEAR(as, vs, 1024.0 / 8000) << "sound starts away from the pictures";
  EXPECT_NEAR(as + ad, vs + vd, 2 * 1024.0 / 8000) << "sound ends away from the pictures";
  // The tone, handed in at 1600, begins 600 ms after the picture of 1000.
  const std::string raw = out.file("card.s16");
  const double onset = soundOnsetSeconds(file, raw);
  ASSERT_GE(onset, 0.0) << "no sound decoded";
  EXPECT_NEAR(onset, 0.6, 1024.0 / 8000);
}

TEST_F(Media, RawAacIsTimedExactlyAt44100) {
  qivtest::TempDir out;
  const Stream& st = stream("h264");
  long h = open(STREAME_FILE);
  const std::string file = out.file("aac.mp4");
  std::vector<unsigned char> aac(200, 0x21);
  FRAME_INFO a = audioInfo(aac, EncTypeAACRaw, 900, 16, 44100, 1);
  Quex_Play_InputFrame(h, &a, false);  // sets the recording's audio format
  Quex_Play_StartConvMp4(h, file.c_str());
  std::vector<unsigned char> b = st.aus[0].bytes;
  FRAME_INFO fi = videoInfo(b, true, 1000);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  for (int i = 0; i <= 10; ++i) {
    a = audioInfo(aac, EncTypeAACRaw, 1000 + i * 23, 16, 44100, 1);
    Quex_Play_InputFrame(h, &a, false);
  }
  // A recording holds the sound up to its last picture: one after the sound.
  b = st.aus[1].bytes;
  fi = videoInfo(b, false, 1240);
  ASSERT_TRUE(Quex_Play_InputFrame(h, &fi, true));
  Quex_Play_StopConvMp4(h);
  Probe p = probe(file);
  EXPECT_EQ(p.audio["sample_rate"], "44100");
  std::vector<long long> dts;
  for (auto& pk : p.packets)
    if (pk.first == 1) dts.push_back(pk.second);
  ASSERT_EQ(dts.size(), 11u);
  EXPECT_EQ(dts[10] - dts[0], 10143);  // 230 ms at 44.1 kHz
}

TEST(G711, TablesMatchFfmpegDecoders) {
  qivtest::TempDir dir;
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  ASSERT_TRUE(qivtest::writeFile(dir.file("in.raw"), std::string(all.begin(), all.end())));
  // Both laws decoded by one ffmpeg run.
  std::string cmd = "ffmpeg -v error -y";
  for (const char* law : {"alaw", "mulaw"}) cmd += std::string(" -f ") + law + " -ar 8000 -ac 1 -i '" + dir.file("in.raw") + "'";
  for (int k = 0; k < 2; ++k)
    cmd += " -map " + std::to_string(k) + ":a -f s16le -c:a pcm_s16le '" + dir.file(k ? "mulaw.s16" : "alaw.s16") + "'";
  ASSERT_EQ(qivtest::runCommand(cmd), 0);
  for (const char* law : {"alaw", "mulaw"}) {
    std::vector<unsigned char> ref = readBytes(dir.file(std::string(law) + ".s16"));
    ASSERT_EQ(ref.size(), 512u);
    AudioDecoder dec;
    std::vector<unsigned char> ours(512);
    DecInfo info;
    info.rawBuf = all.data();
    info.len = 256;
    info.audioEncType = std::string(law) == "alaw" ? kAudioCodecG711A : kAudioCodecG711U;
    info.destBuf = ours.data();
    info.size = 512;
    ASSERT_EQ(dec.decode(info), 512);
    for (int i = 0; i < 256; ++i) {
      int16_t r, o;
      memcpy(&r, &ref[2 * i], 2);
      memcpy(&o, &ours[2 * i], 2);
      if (std::string(law) == "mulaw" && (i == 0x7F || i == 0xFF)) {
        EXPECT_EQ(o, i == 0x7F ? -2 : 2);  // the zero codes keep a small level
        continue;
      }
      EXPECT_EQ(o, r) << law << " byte " << i;
    }
  }
  EXPECT_EQ(alaw2linear(0x00), -5504);
  EXPECT_EQ(alaw2linear(0xD5), 8);
  EXPECT_EQ(ulaw2linear2(0x00), -32124);
  AudioDecoder dec;
  std::vector<unsigned char> big(4096, 0), out(8192);
  DecInfo info;
  info.rawBuf = big.data();
  info.len = 4096;
  info.audioEncType = kAudioCodecG711A;
  info.destBuf = out.data();
  info.size = 8192;
  EXPECT_EQ(dec.decode(info), 0);
  info.len = 0;
  info.audioEncType = kAudioCodecG711U;
  EXPECT_EQ(dec.decode(info), 0);
}

TEST(G711, FreeFunctionsUseTheDecodersTablesAndStopAtTheOutputsEnd) {
  std::vector<unsigned char> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  struct Case {
    const char* name;
    int (*fn)(const unsigned char*, unsigned char*, int, int*);
    int codec;
  } cases[] = {{"alaw", &g711a_Decode, kAudioCodecG711A}, {"ulaw", &g711u_Decode, kAudioCodecG711U}};
  for (const Case& c : cases) {
    std::vector<unsigned char> want(512);
    AudioDecoder dec;
    DecInfo info;
    info.rawBuf = all.data();
    info.len = 255;
    info.audioEncType = c.codec;
    info.destBuf = want.data();
    info.size = 512;
    ASSERT_EQ(dec.decode(info), 510) << c.name;
    info.rawBuf = all.data() + 255;
    info.len = 1;
    info.destBuf = want.data() + 510;
    ASSERT_EQ(dec.decode(info), 2) << c.name;
    // The whole input fits: every byte expands as the decoder expands it.
    std::vector<unsigned char> out(512, 0xEE);
    int out_len = 512;
    EXPECT_EQ(c.fn(all.data(), out.data(), 256, &out_len), 1) << c.name;
    EXPECT_EQ(out_len, 512) << c.name;
    EXPECT_EQ(out, want) << c.name;
    // Room for 100 samples and a half: 100 are written, nothing past them.
    std::vector<unsigned char> small(210, 0xEE);
    out_len = 201;
    EXPECT_EQ(c.fn(all.data(), small.data(), 256, &out_len), 1) << c.name;
    EXPECT_EQ(out_len, 200) << c.name;
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 200, want.begin())) << c.name;
    EXPECT_EQ(std::count(small.begin() + 200, small.end(), 0xEE), 10) << c.name;
    // No room, or no input: nothing written.
    out_len = 0;
    EXPECT_EQ(c.fn(all.data(), small.data(), 256, &out_len), 1) << c.name;
    EXPECT_EQ(out_len, 0) << c.name;
    out_len = 512;
    EXPECT_EQ(c.fn(nullptr, out.data(), 256, &out_len), 1) << c.name;
    EXPECT_EQ(out_len, 0) << c.name;
  }
}

TEST(Aac, DecodesToPcmAndRefusesWhatDoesNotFit) {
  qivtest::TempDir dir;
  const std::string f = dir.file("a.aac");
  ASSERT_EQ(qivtest::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=0.5 "
                                "-ac 2 -c:a aac -b:a 64k -f adts '" + f + "'"),
            0);
  std::vector<unsigned char> s = readBytes(f);
  AACDecoder dec;
  std::vector<unsigned char> out(16000);
  int out_len = -7;
  EXPECT_LT(dec.decode(s.data(), 10, out.data(), 16000, &out_len), 0);  // not open
  EXPECT_EQ(out_len, -7);
  dec.init(16000, 2);
  size_t pos = 0;
  int frames = 0, small_refused = 0, pcm_bytes = 0;
  while (pos + 7 <= s.size()) {
    const int len = ((s[pos + 3] & 3) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    ASSERT_GT(len, 7);
    // Raw AAC: the ADTS header off.
    const unsigned char* raw = s.data() + pos + 7;
    int small = 0;
    if (dec.decode(raw, len - 7, out.data(), 100, &small) < 0) ++small_refused;
    ++frames;
    pos += len;
  }
  dec.clean();
  dec.init(16000, 2);
  pos = 0;
  while (pos + 7 <= s.size()) {
    const int len = ((s[pos + 3] & 3) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    out_len = 0;
    ASSERT_GE(dec.decode(s.data() + pos + 7, len - 7, out.data(), 16000, &out_len), 0);
    if (out_len > 0) {
      EXPECT_EQ(out_len, 1024 * 2 * 2);
      pcm_bytes += out_len;
    }
    pos += len;
  }
  EXPECT_GT(frames, 5);
  EXPECT_GT(small_refused, 0);
  EXPECT_GE(pcm_bytes, (frames - 2) * 4096);
}

TEST(Nal, PrivateSeiScanTable) {
  auto rec = [](const char* marker, uint32_t L, bool le, int offset, size_t total) {
    std::vector<unsigned char> f(offset, 0x11);
    f.insert(f.end(), {0, 0, 1, 0x06});
    f.insert(f.end(), marker, marker + 4);
    if (le)
      f.insert(f.end(), {(unsigned char)L, (unsigned char)(L >> 8), (unsigned char)(L >> 16), (unsigned char)(L >> 24)});
    else
      f.insert(f.end(), {(unsigned char)(L >> 24), (unsigned char)(L >> 16), (unsigned char)(L >> 8), (unsigned char)L});
    while (f.size() < total) f.push_back(0x22);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> f;
    bool key, h264, found;
    int payload_off, payload_len;
  } cases[] = {
      {"BABA", rec("BABA", 5, false, 0, 40), false, true, true, 12, 5},
      {"9988", rec("9988", 5, true, 0, 40), false, true, true, 12, 5},
      {"offset 49 delta", rec("BABA", 5, false, 49, 100), false, true, true, 61, 5},
      {"offset 50 delta", rec("BABA", 5, false, 50, 100), false, true, false, 0, 0},
      {"offset 50 key", rec("BABA", 5, false, 50, 100), true, true, true, 62, 5},
      {"runs past end", rec("BABA", 16, false, 0, 40), false, true, false, 0, 0},
      {"last byte fits", rec("BABA", 15, false, 0, 40), false, true, true, 12, 15},
      {"length wraps", rec("BABA", 0xFFFFFFF0u, false, 0, 40), false, true, false, 0, 0},
      {"zero length", rec("BABA", 0, false, 0, 40), false, true, false, 0, 0},
      {"24 bytes", rec("BABA", 1, false, 0, 24), false, true, false, 0, 0},
      {"other marker", rec("ABAB", 5, false, 0, 40), false, true, false, 0, 0},
  };
  for (auto& c : cases) {
    qxnal::SeiHit hit;
    EXPECT_EQ(qxnal::FindPrivateSEI(c.f.data(), (int)c.f.size(), c.key, c.h264, &hit), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(hit.payload_off, c.payload_off) << c.name;
      EXPECT_EQ(hit.payload_len, c.payload_len) << c.name;
    }
  }
  // H.265 suffix SEI header 0x50.
  std::vector<unsigned char> f = rec("BABA", 5, false, 0, 40);
  f[3] = 0x50;
  qxnal::SeiHit hit;
  EXPECT_TRUE(qxnal::FindPrivateSEI(f.data(), (int)f.size(), false, false, &hit));
  EXPECT_FALSE(qxnal::FindPrivateSEI(f.data(), (int)f.size(), false, true, &hit));
}

TEST(Nal, SpsSizesAndParameterSetScan) {
  int w = 0, h = 0;
  std::vector<unsigned char> sps = makeSps(1920, 1080, 8);
  ASSERT_EQ(qxnal::H264DecSPS(sps.data(), (int)sps.size(), &w, &h), 0);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_LT(qxnal::H264DecSPS(sps.data(), 3, &w, &h), 0);

  std::vector<unsigned char> k = keyFrame(1);
  int key_len = 0;
  FragmentationHeader hdr;
  ASSERT_EQ(qxnal::ScanParameterSets(k.data(), (int)k.size(), false, &key_len, &hdr), 0);
  EXPECT_EQ(hdr.nal_count, 2);
  EXPECT_EQ(k[key_len], 0);  // the picture's 4-byte start code follows the prefix
  EXPECT_EQ(k[key_len + 4], 0x65);
  std::vector<unsigned char> avcc;
  ASSERT_EQ(qxnal::BuildAvcC(k.data(), key_len, hdr, avcc), 0);
  EXPECT_EQ(avcc.size(), makeSps(32, 32).size() + 4 + 11);
  // Ten units before the picture fail; an IDR alone has no prefix.
  std::vector<unsigned char> ten;
  for (int i = 0; i < 10; ++i) appendUnit(ten, {0x06, 0x05, 0x01});
  appendUnit(ten, {0x65, 0x88});
  EXPECT_EQ(qxnal::ScanParameterSets(ten.data(), (int)ten.size(), false, &key_len, &hdr), -1);
  std::vector<unsigned char> idr;
  appendUnit(idr, {0x65, 0x88, 0x80, 0x10});
  EXPECT_EQ(qxnal::ScanParameterSets(idr.data(), (int)idr.size(), false, &key_len, &hdr), -1);

  // Every unit becomes length-prefixed, 3- and 4-byte start codes alike.
  std::vector<unsigned char> multi;
  appendUnit(multi, {0x09, 0xF0});
  appendUnit(multi, {0x41, 0x01, 0x02}, false);
  appendUnit(multi, {0x41, 0x03}, true);
  std::vector<unsigned char> lp;
  ASSERT_TRUE(qxnal::AnnexBToLengthPrefixed(multi.data(), (int)multi.size(), lp));
  EXPECT_EQ(lp, (std::vector<unsigned char>{0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 3, 0x41, 1, 2, 0, 0, 0, 2, 0x41, 3}));
  EXPECT_FALSE(qxnal::AnnexBToLengthPrefixed(lp.data() + 4, 2, lp));
}

TEST(Colour, AdjustmentTable) {
  const int w = 4, h = 2;
  auto pic = [&] {
    std::vector<unsigned char> p(w * h * 3 / 2);
    const unsigned char y[] = {0, 50, 100, 200, 250, 255, 128, 16};
    memcpy(p.data(), y, 8);
    p[8] = 100;   // U
    p[9] = 200;
    p[10] = 60;   // V
    p[11] = 128;
    return p;
  };
  struct Case {
    const char* name;
    int b, c, s, hue;  // interface values
    std::vector<unsigned char> want;
  } cases[] = {
      {"neutral", 64, 64, 64, 64, pic()},
      {"brightness 80", 80, 64, 64, 64, {64, 114, 164, 255, 255, 255, 192, 80, 100, 200, 60, 128}},
      {"contrast 32", 64, 32, 64, 64, {0, 25, 50, 100, 125, 128, 64, 8, 100, 200, 60, 128}},
      {"saturation 0", 64, 64, 0, 64, {0, 50, 100, 200, 250, 255, 128, 16, 128, 128, 128, 128}},
      // 180 degrees: the table's cosine is -127 (128 x cos(3.1415926), truncated), sine 0.
      {"hue 128", 64, 64, 64, 128, {0, 50, 100, 200, 250, 255, 128, 16, 155, 56, 195, 128}},
  };
  for (auto& c : cases) {
    std::vector<unsigned char> p = pic();
    const int bi = 4 * c.b - 256, ci = 2 * c.c, si = c.s, hi = (c.hue * 45) / 16 - 180;
    AjustColorPlanes(p.data(), p.data() + 8, p.data() + 10, bi, ci, si, hi, w, h);
    EXPECT_EQ(p, c.want) << c.name;
  }
}

TEST_F(Media, ColourSettingsReadBackAndAreClamped) {
  long h = open(STREAME_FILE);
  int b, c, s, hue;
  Quex_Play_SetColor(h, 10, 20, 30, 40);
  Quex_Play_GetColor(h, &b, &c, &s, &hue);
  EXPECT_EQ(std::vector<int>({b, c, s, hue}), std::vector<int>({10, 20, 30, 39}));
  Quex_Play_SetColor(h, -10, 500, 999, 200);
  Quex_Play_GetColor(h, &b, &c, &s, &hue);
  EXPECT_EQ(std::vector<int>({b, c, s, hue}), std::vector<int>({0, 128, 128, 128}));
  int untouched = 77;
  Quex_Play_GetColor(999999, &untouched, &c, &s, &hue);
  EXPECT_EQ(untouched, 77);
}

}  // namespace
