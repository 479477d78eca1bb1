// Added live latency over peer-to-peer, against ffmpeg in the same run.
//
// Ours: the emulated cloud (gateway, signalling, STUN, camera; the relay
// refuses, so peer-to-peer carries the picture) runs here and the camera
// streams its clip over and over at its own pace (10 pictures a second),
// recording when each frame leaves (CLOCK_MONOTONIC). The display callback
// records when each picture reaches the application and which one it is (the
// clip's 20 pictures differ, so its MD5 names it); a picture is matched to the
// next frame the camera sent with that picture, and its latency is the time
// between the two. ffmpeg, at the same time: this program serves the same
// clip as FLV over TCP at the same pace, recording when each frame leaves, to
// `ffmpeg -fflags nobuffer -flags low_delay ... -i tcp://... -f rawvideo
// pipe:1`, and the time each decoded picture comes out of the pipe is
// matched to its frame by order.
//
// Rows: plain loopback, then with 20 ms ± 10 ms of jitter. For the jitter
// the program makes a network namespace of its own (`ip netns add`, needs
// root) and runs again inside it, with the cloud; there it tries netem on
// lo first (`tc qdisc add dev lo root netem delay ...`: everything on lo,
// ffmpeg's TCP too). Where the kernel has no netem, our own UDP relay
// (UdpJitterRelay.h, fixed seed) sits in front of the camera, the camera
// naming it as its address; ffmpeg's frames are then held back by the same
// delays, in order as TCP would deliver them. A row through that relay
// without delay shows the relay's own cost. Without a namespace, only the
// plain loopback row runs.
//
//   p2p_latency_bench [--seconds 20] [--warmup 2] [--delay-ms 20] [--spread-ms 10] [--seed 1] [--no-netns]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AnnexBSplit.h"
#include "BenchCloud.h"
#include "CameraStamps.h"
#include "CloudFixture.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "UdpJitterRelay.h"
#include "common/SdkSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int seconds = 20;
  double warmup = 2;
  double delay_ms = 20, spread_ms = 10;
  uint32_t seed = 1;
  bool in_netns = false;
  bool no_netns = false;
};

// ------------------------------------------------------------------ ours

struct Shown {
  double at;
  std::string md5;
};

std::mutex g_m;
std::condition_variable g_cv;
std::vector<Shown> g_shown;
int g_buffer_empty = 0;
int g_errors = 0;

void OnDisplay(long, unsigned char* pic, long size, long, long, long long, long long) {
  const double at = bench::MonoNow();
  std::string md5 = bench::Md5Hex(pic, static_cast<size_t>(size));
  std::lock_guard<std::mutex> l(g_m);
  g_shown.push_back({at, std::move(md5)});
  g_cv.notify_all();
}

void OnEvent(long, long code, char*, int, long long) {
  std::lock_guard<std::mutex> l(g_m);
  if (code == EVENT_REALPLAY_BUFFER_EMPTY || code == EVENT_BUFFER_EMPTY_FOR_MOMENT) ++g_buffer_empty;
  if (code == EVENT_STREAM_ERROR || code == EVENT_DISCONNECT) ++g_errors;
}

bool DropLog(char*, int, long long) { return true; }

struct Latencies {
  std::vector<double> ms;
  size_t dropped = 0;  // sent inside the window, never shown
  int stalls = 0;      // buffer-empty events
  int errors = 0;
  std::string note;
};

// Matches each shown picture to the next sent frame with that picture and
// takes the latencies of those shown from `warm_from` on.
void Match(const std::vector<Shown>& shown, const std::vector<bench::SentFrame>& sent,
           const std::map<std::string, int>& clip_index, double warm_from, Latencies* r) {
  size_t next = 0, unknown = 0, matched = 0;
  long first_g = -1, last_g = -1;
  for (const Shown& s : shown) {
    auto c = clip_index.find(s.md5);
    if (c == clip_index.end()) {
      ++unknown;
      continue;
    }
    size_t g = next;
    const size_t end = std::min(sent.size(), next + 60);
    while (g < end && sent[g].clip_index != c->second) ++g;
    if (g >= end) {
      ++unknown;
      continue;
    }
    next = g + 1;
    if (s.at < warm_from) continue;
    r->ms.push_back((s.at - sent[g].at) * 1000);
    if (first_g < 0) first_g = static_cast<long>(g);
    last_g = static_cast<long>(g);
    ++matched;
  }
  if (first_g >= 0) r->dropped = static_cast<size_t>(last_g - first_g + 1) - matched;
  if (unknown) r->note = std::to_string(unknown) + " pictures matched no frame";
}

Latencies RunOurs(qivtest::CloudFixture& cloud, const Options& o, int advertise_port, int bind_port,
                  const std::map<std::string, int>& clip_index) {
  Latencies r;
  const int loops = static_cast<int>((o.seconds + o.warmup + 15) * 10 / 20) + 1;
  std::string camera = R"({"frame_interval": 0.1, "stamp_frames": true, "loops": )" + std::to_string(loops);
  if (advertise_port > 0)
    camera += ", \"advertise_port\": " + std::to_string(advertise_port) + ", \"bind_port\": " +
              std::to_string(bind_port);
  camera += "}";
  if (!bench::SetModel(cloud, R"({"iot": {"relayStream": "refuse"}, "camera": )" + camera + "}")) {
    r.note = "the gateway did not take the model";
    return r;
  }
  const size_t from = cloud.requestLog("camera_peer").size();
  {
    std::lock_guard<std::mutex> l(g_m);
    g_shown.clear();
    g_buffer_empty = g_errors = 0;
  }
  std::string id = "cam-1";
  const long port = Quex_Stream_RealPlay(&id[0], 0, nullptr);
  if (port <= 0) {
    r.note = "RealPlay failed";
    return r;
  }
  double first = -1;
  {
    std::unique_lock<std::mutex> l(g_m);
    if (g_cv.wait_for(l, std::chrono::seconds(20), [] { return !g_shown.empty(); })) first = g_shown.front().at;
  }
  if (first < 0) {
    Quex_Stream_Close(port);
    r.note = "no picture within 20 s";
    return r;
  }
  // The measuring window.
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup + o.seconds));
  Quex_Stream_Close(port);
  std::vector<Shown> shown;
  {
    std::lock_guard<std::mutex> l(g_m);
    shown = g_shown;
    r.stalls = g_buffer_empty;
    r.errors = g_errors;
  }
  // The camera's frames of the stream that was shown: the last one started
  // before the first picture.
  const std::vector<bench::SentFrame> all = bench::SentFrames(cloud.requestLog("camera_peer"), from);
  std::string session;
  for (const auto& f : all)
    if (f.index == 0 && f.at <= first) session = f.session;
  std::vector<bench::SentFrame> sent;
  for (const auto& f : all)
    if (f.session == session) sent.push_back(f);
  if (sent.empty()) {
    r.note = "the camera recorded no frames";
    return r;
  }
  Match(shown, sent, clip_index, first + o.warmup, &r);
  return r;
}

// ------------------------------------------------------------------ ffmpeg

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void Put24(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 16; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// NAL units of an Annex-B access unit, without their start codes.
std::vector<std::vector<uint8_t>> Nals(const std::vector<unsigned char>& au) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 2 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      at.push_back(i + 3);
      i += 2;
    }
  std::vector<std::vector<uint8_t>> v;
  for (size_t k = 0; k < at.size(); ++k) {
    size_t e = k + 1 < at.size() ? at[k + 1] - 3 : au.size();
    while (e > at[k] && au[e - 1] == 0 && k + 1 < at.size()) --e;  // the next start code's leading zero
    v.emplace_back(au.begin() + at[k], au.begin() + e);
  }
  return v;
}

std::vector<uint8_t> FlvTag(uint32_t ts_ms, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> t;
  t.push_back(9);
  Put24(t, static_cast<uint32_t>(data.size()));
  Put24(t, ts_ms & 0xFFFFFF);
  t.push_back(static_cast<uint8_t>(ts_ms >> 24));
  Put24(t, 0);
  t.insert(t.end(), data.begin(), data.end());
  Put32(t, static_cast<uint32_t>(11 + data.size()));
  return t;
}

// FLV header and AVC sequence header of the clip; empty without SPS and PPS.
std::vector<uint8_t> FlvStart(const playtest::AccessUnit& first) {
  std::vector<uint8_t> sps, pps;
  for (auto& n : Nals(first.bytes)) {
    if (n.empty()) continue;
    if ((n[0] & 0x1F) == 7 && sps.empty()) sps = n;
    if ((n[0] & 0x1F) == 8 && pps.empty()) pps = n;
  }
  if (sps.size() < 4 || pps.empty()) return {};
  std::vector<uint8_t> out = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  std::vector<uint8_t> d = {0x17, 0, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  d.push_back(static_cast<uint8_t>(sps.size() >> 8));
  d.push_back(static_cast<uint8_t>(sps.size()));
  d.insert(d.end(), sps.begin(), sps.end());
  d.push_back(1);
  d.push_back(static_cast<uint8_t>(pps.size() >> 8));
  d.push_back(static_cast<uint8_t>(pps.size()));
  d.insert(d.end(), pps.begin(), pps.end());
  auto t = FlvTag(0, d);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> FlvFrame(const playtest::AccessUnit& au, uint32_t ts_ms) {
  std::vector<uint8_t> d = {static_cast<uint8_t>(au.key ? 0x17 : 0x27), 1, 0, 0, 0};
  for (auto& n : Nals(au.bytes)) {
    Put32(d, static_cast<uint32_t>(n.size()));
    d.insert(d.end(), n.begin(), n.end());
  }
  return FlvTag(ts_ms, d);
}

bool SendAll(int fd, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Serves the clip to ffmpeg for `run_s` seconds; `jitter`: each frame held
// back by delay ± spread, never overtaking the one before.
Latencies RunFfmpeg(const std::vector<playtest::AccessUnit>& clip, const std::map<std::string, int>& clip_index,
                    const Options& o, double run_s, bool jitter, size_t picture_bytes) {
  Latencies r;
  const std::vector<uint8_t> start = FlvStart(clip[0]);
  if (start.empty()) {
    r.note = "no parameter sets in the clip";
    return r;
  }
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    close(ls);
    r.note = "no listening socket";
    return r;
  }
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(ls);
    r.note = "no pipe";
    return r;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-fflags", "nobuffer", "-flags", "low_delay", "-probesize",
           "32", "-analyzeduration", "0", "-fpsprobesize", "0", "-threads", "1", "-f", "flv", "-i", url.c_str(),
           "-map", "0:v:0", "-fps_mode", "passthrough", "-threads", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-flush_packets",
           "1", "pipe:1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    close(ls);
    r.note = "could not start ffmpeg";
    return r;
  }
  std::vector<Shown> got;
  std::thread reader([&] {
    std::vector<unsigned char> buf(picture_bytes);
    size_t have = 0;
    for (;;) {
      ssize_t n = read(out[0], buf.data() + have, buf.size() - have);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
      if (have == buf.size()) {
        const double at = bench::MonoNow();
        got.push_back({at, bench::Md5Hex(buf.data(), buf.size())});
        have = 0;
      }
    }
  });
  pollfd p{ls, POLLIN, 0};
  int fd = poll(&p, 1, 10000) == 1 ? accept4(ls, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(ls);
  std::vector<bench::SentFrame> sent;
  if (fd >= 0 && SendAll(fd, start)) {
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> spread(-o.spread_ms, o.spread_ms);
    const auto t0 = Clock::now();
    auto prev_leave = t0;
    for (size_t k = 0;; ++k) {
      const auto due = t0 + std::chrono::milliseconds(100 * k);
      if (due - t0 > std::chrono::duration<double>(run_s)) break;
      std::this_thread::sleep_until(due);
      const double stamp = bench::MonoNow();
      auto leave = Clock::now();
      if (jitter) {
        const double d = std::max(0.0, o.delay_ms + (o.spread_ms > 0 ? spread(rng) : 0.0));
        leave = std::max(prev_leave, leave + std::chrono::microseconds(static_cast<int64_t>(d * 1000)));
        std::this_thread::sleep_until(leave);
      }
      prev_leave = leave;
      if (!SendAll(fd, FlvFrame(clip[k % clip.size()], static_cast<uint32_t>(100 * k)))) break;
      bench::SentFrame f;
      f.index = static_cast<int>(k);
      f.clip_index = static_cast<int>(k % clip.size());
      f.at = stamp;
      sent.push_back(f);
    }
  } else {
    r.note = "ffmpeg did not connect";
  }
  // Give the last frames time to come out, then end ffmpeg.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (fd >= 0) close(fd);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  close(out[0]);
  if (got.empty()) {
    if (r.note.empty()) r.note = "ffmpeg gave no picture";
    return r;
  }
  // What ffmpeg read while probing is dropped (-fflags nobuffer), so its
  // pictures start at the next key frame: matched by picture, not by order.
  Match(got, sent, clip_index, got[0].at + o.warmup, &r);
  return r;
}

// ------------------------------------------------------------------ rows


enum class Path { kDirect, kRelay, kNetem };

struct Row {
  std::string name;
  Path path;
  double delay_ms, spread_ms;
};

void PrintLine(const char* who, const Latencies& l) {
  if (l.ms.empty()) {
    printf("    %s: no figures (%s)\n", who, l.note.c_str());
    return;
  }
  printf("    %s: median %.1f ms, p95 %.1f ms, min %.1f, max %.1f, %zu pictures", who, bench::Median(l.ms),
         bench::Quantile(l.ms, 0.95), *std::min_element(l.ms.begin(), l.ms.end()),
         *std::max_element(l.ms.begin(), l.ms.end()), l.ms.size());
  if (l.dropped) printf(", %zu frames never shown", l.dropped);
  if (l.stalls) printf(", %d buffer-empty events", l.stalls);
  if (l.errors) printf(", %d stream errors", l.errors);
  if (!l.note.empty()) printf(" (%s)", l.note.c_str());
  printf("\n");
}

bool RunRow(qivtest::CloudFixture& cloud, const Options& o, const Row& row, const std::vector<playtest::AccessUnit>& clip,
            const std::map<std::string, int>& clip_index, size_t picture_bytes) {
  Options ro = o;
  ro.delay_ms = row.delay_ms;
  ro.spread_ms = row.spread_ms;
  std::unique_ptr<bench::UdpJitterRelay> relay;
  int advertise = 0, bind_port = 0;
  if (row.path == Path::kRelay) {
    relay = std::make_unique<bench::UdpJitterRelay>(row.delay_ms, row.spread_ms, o.seed);
    bind_port = bench::FreeLoopbackPort(SOCK_DGRAM);
    if (!relay->Start(static_cast<uint16_t>(bind_port))) {
      printf("  %s: the UDP relay could not start\n", row.name.c_str());
      return false;
    }
    advertise = relay->outer_port();
  }
  if (row.path == Path::kNetem) {
    char cmd[160];
    snprintf(cmd, sizeof cmd, "tc qdisc add dev lo root netem delay %.0fms %.0fms", row.delay_ms, row.spread_ms);
    if (system(cmd) != 0) {
      printf("  %s: netem could not be set\n", row.name.c_str());
      return false;
    }
  }
  const double run_s = o.warmup + o.seconds + 1.5;
  Latencies ff;
  std::thread ffmpeg([&] { ff = RunFfmpeg(clip, clip_index, ro, run_s, row.path == Path::kRelay && (row.delay_ms > 0 || row.spread_ms > 0), picture_bytes); });
  Latencies ours = RunOurs(cloud, ro, advertise, bind_port, clip_index);
  ffmpeg.join();
  if (row.path == Path::kNetem && system("tc qdisc del dev lo root") != 0) printf("  (netem could not be removed)\n");
  printf("  %s\n", row.name.c_str());
  PrintLine("ours   (camera sends a frame -> our display callback)", ours);
  PrintLine("ffmpeg (we send the frame as FLV over TCP -> its decoded picture on the pipe)", ff);
  if (!ours.ms.empty() && !ff.ms.empty())
    printf("    ratio ours/ffmpeg: median %.2f, p95 %.2f; ours - ffmpeg: median %+.1f ms, p95 %+.1f ms\n",
           bench::Median(ours.ms) / bench::Median(ff.ms), bench::Quantile(ours.ms, 0.95) / bench::Quantile(ff.ms, 0.95),
           bench::Median(ours.ms) - bench::Median(ff.ms), bench::Quantile(ours.ms, 0.95) - bench::Quantile(ff.ms, 0.95));
  if (relay) {
    relay->Stop();
    printf("    UDP relay: %zu datagrams forwarded, %zu dropped (cap)\n", relay->forwarded(), relay->dropped());
  }
  fflush(stdout);
  return !ours.ms.empty();
}

const char kModel[] = R"({
  "iot": {"relayStream": "refuse"},
  "camera": {"frame_interval": 0.1},
  "signalling": {},
  "relay": {"session_limit": 60, "key": "000102030405060708090a0b0c0d0e0f", "iv": "101112131415161718191a1b1c1d1e1f"},
  "p2p": {"stun_key": "stun-key-bench-0001"},
  "devices": [{"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1}]})";

int RunAll(const Options& o, bool in_netns) {
  std::vector<Row> rows = {{"loopback, no jitter", Path::kDirect, 0, 0}};
  if (in_netns) {
    if (system("ip link set lo up") != 0) {
      printf("could not bring lo up in the namespace\n");
      return 1;
    }
    std::string tc_out;
    char cmd[200];
    snprintf(cmd, sizeof cmd, "tc qdisc add dev lo root netem delay %.0fms %.0fms 2>&1", o.delay_ms, o.spread_ms);
    const bool netem = qivtest::runCommand(cmd, &tc_out) == 0 && system("tc qdisc del dev lo root") == 0;
    char name[160];
    snprintf(name, sizeof name, "jitter %.0f ms +- %.0f ms", o.delay_ms, o.spread_ms);
    if (netem) {
      printf("jitter: netem on lo of the namespace (every packet on lo, ffmpeg's TCP too)\n");
      rows.push_back({std::string(name) + " (netem)", Path::kNetem, o.delay_ms, o.spread_ms});
    } else {
      while (!tc_out.empty() && (tc_out.back() == '\n' || tc_out.back() == ' ')) tc_out.pop_back();
      printf("jitter: this kernel has no netem (tc: \"%s\"); our userspace UDP relay sits on the peer-to-peer "
             "path instead (seed %u), and ffmpeg's frames are held back by the same delays in order\n",
             tc_out.c_str(), o.seed);
      rows.push_back({"through our UDP relay, no added delay", Path::kRelay, 0, 0});
      rows.push_back({std::string(name) + " (our UDP relay)", Path::kRelay, o.delay_ms, o.spread_ms});
    }
  }
  fflush(stdout);
  Quex_Stream_SetLogCallback(&DropLog, 0);
  const auto started =
      bench::StartSignedIn(kModel, 900, {"iot_gateway", "relay", "signalling", "camera_peer", "stun_server"});
  if (!started) return 1;
  qivtest::CloudFixture& cloud = *started;
  Quex_SetSetting("p2p_loopback_only", "1");
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 0);
  Quex_Stream_SetEventCallBack(&OnEvent, 0);

  const std::string h264 = cloud.stateDir() + "/camera_video.h264";
  const std::vector<playtest::AccessUnit> clip = playtest::splitAnnexB(playtest::readBytes(h264), false);
  const std::vector<std::string> md5 = bench::ClipPictureMd5(h264);
  std::map<std::string, int> clip_index;
  for (size_t i = 0; i < md5.size(); ++i) clip_index[md5[i]] = static_cast<int>(i);
  std::string size;
  qivtest::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + h264 +
                          "'",
                      &size);
  int w = 0, h = 0;
  sscanf(size.c_str(), "%d,%d", &w, &h);
  if (clip.empty() || clip.size() != md5.size() || clip_index.size() != md5.size() || w <= 0 || h <= 0) {
    fprintf(stderr, "the camera's clip: %zu frames, %zu distinct pictures, %dx%d\n", clip.size(), clip_index.size(),
            w, h);
    return 1;
  }
  printf("clip: %dx%d H.264, %zu pictures looped at 10 a second, key frame every 10; %d s measured per row after "
         "%.0f s\n",
         w, h, clip.size(), o.seconds, o.warmup);
  bool ok = true;
  for (const Row& row : rows) ok = RunRow(cloud, o, row, clip, clip_index, static_cast<size_t>(w * h * 3 / 2)) && ok;
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_SetEventCallBack(nullptr, 0);
  Quex_Stream_Exit();
  Quex_Stream_SetLogCallback(nullptr, 0);
  printf("  %s\n", bench::LoadLine().c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> pass;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--in-netns") {
      o.in_netns = true;
      continue;
    }
    if (a == "--no-netns") o.no_netns = true;
    else if (a == "--seconds" && has) o.seconds = std::max(1, atoi(argv[i + 1]));
    else if (a == "--warmup" && has) o.warmup = std::max(0.0, atof(argv[i + 1]));
    else if (a == "--delay-ms" && has) o.delay_ms = std::max(0.0, atof(argv[i + 1]));
    else if (a == "--spread-ms" && has) o.spread_ms = std::max(0.0, atof(argv[i + 1]));
    else if (a == "--seed" && has) o.seed = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 10));
    else {
      fprintf(stderr,
              "usage: p2p_latency_bench [--seconds 20] [--warmup 2] [--delay-ms 20] [--spread-ms 10] [--seed 1] "
              "[--no-netns]\n");
      return 2;
    }
    pass.push_back(argv[i]);
    if (a != "--no-netns") pass.push_back(argv[++i]);
  }
  signal(SIGPIPE, SIG_IGN);
  o.spread_ms = std::min(o.spread_ms, o.delay_ms);
  if (o.in_netns) return RunAll(o, true);

  printf("added live latency over peer-to-peer; %s\n", bench::LoadLine().c_str());
  std::string why = "--no-netns";
  if (!o.no_netns) {
    const std::string ns = "qivlat" + std::to_string(getpid());
    std::string out;
    if (geteuid() != 0) {
      why = "not root";
    } else if (qivtest::runCommand("ip netns add " + ns + " 2>&1", &out) != 0) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
      why = "ip netns add: " + out;
    } else {
      char self[4096];
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      self[n > 0 ? n : 0] = 0;
      printf("network namespace %s: the cloud, the SDK and ffmpeg run inside it\n", ns.c_str());
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        std::vector<std::string> args = {"ip", "netns", "exec", ns, self, "--in-netns"};
        args.insert(args.end(), pass.begin(), pass.end());
        std::vector<char*> av;
        for (auto& s : args) av.push_back(&s[0]);
        av.push_back(nullptr);
        execvp("ip", av.data());
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (qivtest::runCommand("ip netns del " + ns) != 0) printf("could not delete the namespace %s\n", ns.c_str());
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  printf("no network namespace (%s): the loopback row only, without jitter\n", why.c_str());
  fflush(stdout);
  return RunAll(o, false);
}
