/*
 * Times bare libavcodec decoding of packets already in memory. ReadVideoPackets loads them from a
 * file with the codec kind and extradata; FloorDecode feeds them to one or more decoders in turn
 * on the calling thread, and Receive empties a decoder after each packet. Decoders are opened and
 * packets padded before the clocks are first read, so neither counts. ProcessCpuSeconds gives the
 * CPU figure of another process for comparison.
 */
#include "FloorDecode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace bench {

namespace {

double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies every picture the decoder has ready; false on a decoding error.
bool Receive(AVCodecContext* c, AVFrame* f, std::vector<uint8_t>* out, long* pictures) {
  // One packet may yield no picture or several. EAGAIN (more input wanted) and EOF (fully drained)
  // are the normal ends.
  for (;;) {
    const int r = avcodec_receive_frame(c, f);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    // I420 halves both chroma dimensions, so odd sizes are rounded down: 1281x721 is copied as
    // 1280x720, 1382400 bytes.
    const int w = f->width & ~1, h = f->height & ~1;
    const size_t need = size_t(w) * h * 3 / 2;
    // Resized only when the picture size changes, so steady decoding adds no allocation to the
    // measured time.
    if (out->size() != need) out->resize(need);
    if (av_image_copy_to_buffer(out->data(), int(need), f->data, f->linesize, AV_PIX_FMT_YUV420P, w, h, 1) < 0)
      return false;
    ++*pictures;
    av_frame_unref(f);
  }
}

}  // namespace

FloorRun FloorDecode(bool hevc, const std::vector<std::vector<uint8_t>>& packets,
                     const std::vector<uint8_t>& extradata, int threads, double pace_seconds, int streams) {
  FloorRun run;
  streams = std::max(1, streams);
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  std::vector<AVCodecContext*> decoders;
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  // An error from here on skips the decoding but still reaches the frees at the end, which accept
  // null pointers.
  if (!codec || !f || !p) run.error = "no decoder";
  for (int s = 0; run.error.empty() && s < streams; ++s) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
      run.error = "no decoder";
      break;
    }
    decoders.push_back(c);
    c->thread_count = threads;
    c->thread_type = FF_THREAD_SLICE;
    if (!extradata.empty()) {
      // The context owns this buffer and avcodec_free_context releases it, so it has to come from
      // libavutil's allocator.
      c->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      memcpy(c->extradata, extradata.data(), extradata.size());
      c->extradata_size = int(extradata.size());
    }
    if (avcodec_open2(c, codec, nullptr) < 0) run.error = "avcodec_open2 failed";
  }
  if (run.error.empty()) {
    // Packets get the padding libavcodec reads past their end, copied
    // before the clock starts.
    std::vector<std::vector<uint8_t>> padded;
    padded.reserve(packets.size());
    for (const auto& b : packets) {
      padded.emplace_back(b);
      padded.back().resize(b.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    // One picture buffer per decoder, as each camera has its own.
    std::vector<std::vector<uint8_t>> out(decoders.size());
    const double c0 = SelfCpu(), t0 = WallNow();
    bool ok = true;
    int64_t pts = 0;
    const auto start = std::chrono::steady_clock::now();
    // Turns are numbered across all decoders. With 9 streams and a pace of 0.04 s a turn lasts
    // about 4.44 ms; decoder s gets packet i at turn 9 * i + s, so its own packets stay 40 ms
    // apart.
    const auto turn = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(pace_seconds > 0 ? pace_seconds / double(decoders.size()) : 0));
    long k = 0;
    for (size_t i = 0; ok && i < padded.size(); ++i) {
      pts += 40;
      for (size_t s = 0; ok && s < decoders.size(); ++s, ++k) {
        // Waiting for a time counted from `start`, not for a fixed pause, keeps one slow decode
        // from shifting later turns.
        if (pace_seconds > 0) std::this_thread::sleep_until(start + turn * k);
        p->data = padded[i].data();
        // The original size, without the padding, which must be readable but is not data.
        p->size = int(packets[i].size());
        p->pts = pts;
        // Taking all ready pictures after each send leaves the decoder free to accept the next
        // packet.
        ok = avcodec_send_packet(decoders[s], p) >= 0 && Receive(decoders[s], f, &out[s], &run.pictures);
      }
    }
    // p only borrowed its bytes from `padded`, which is gone by the time p is freed.
    p->data = nullptr;
    p->size = 0;
    // A null packet starts draining, which brings out pictures held back for reordering; they
    // count in the totals too.
    for (size_t s = 0; ok && s < decoders.size(); ++s)
      ok = avcodec_send_packet(decoders[s], nullptr) >= 0 && Receive(decoders[s], f, &out[s], &run.pictures);
    run.wall = WallNow() - t0;
    run.cpu = SelfCpu() - c0;
    run.ok = ok;
    if (!ok) run.error = "decoding failed";
  }
  av_packet_free(&p);
  av_frame_free(&f);
  for (AVCodecContext*& c : decoders) avcodec_free_context(&c);
  return run;
}

bool ReadVideoPackets(const std::string& path, bool key_only, std::vector<std::vector<uint8_t>>* packets,
                      std::vector<uint8_t>* extradata, bool* hevc, std::string* error) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + path;
    return false;
  }
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
  const int v = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  const AVCodecParameters* par = v >= 0 ? fmt->streams[v]->codecpar : nullptr;
  if (!par || (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC)) {
    *error = "no H.264/HEVC track in " + path;
    avformat_close_input(&fmt);
    return false;
  }
  *hevc = par->codec_id == AV_CODEC_ID_HEVC;
  // par points into fmt, so this is copied before fmt is closed.
  extradata->assign(par->extradata, par->extradata + par->extradata_size);
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(fmt, p) >= 0) {
    if (p->stream_index == v && (!key_only || (p->flags & AV_PKT_FLAG_KEY)))
      packets->emplace_back(p->data, p->data + p->size);
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&fmt);
  return true;
}

double ProcessCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  // The command name stands in parentheses and may itself contain spaces or ")", so fields are
  // counted from the last one.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  // The text now starts at field 3. Fields 14 and 15 are user and system time in clock ticks: at
  // 100 ticks a second, 250 + 50 gives 3 s.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = atof(field.c_str());
    if (i == 15) stime = atof(field.c_str());
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
