/*
 * Runs a PulseAudio server and a parec recorder as forked children and measures what the recorder
 * delivers. The server comes first, because a MonitorRecording connects to its address(). Samples
 * travel through a pipe into a byte buffer, from which lastWindow cuts the newest half second;
 * analyse turns that into a Heard, which toneHeard, silent and describe then read. Both
 * destructors stop their child through endChild.
 */
#include "SoundSink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "TestTime.h"

namespace qivtest {

namespace {

constexpr size_t kWindow = kMonitorRate / 2;  // samples looked at: the last half second

// In a forked child: ends with the process that forked it.
void dieWithParent() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

PulseServer::PulseServer(int idleExitSeconds) {
  const std::string runtime = dir_.file("run");
  mkdir(runtime.c_str(), 0700);
  socket_ = dir_.file("native");
  const std::string log = dir_.file("pulse.log");
  const std::string idle = "--exit-idle-time=" + std::to_string(idleExitSeconds);
  const std::string protocol = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
  // Empties the stdio buffers before the fork, so the child starts without a copy of pending
  // output.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dieWithParent();
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    unsetenv("PULSE_SERVER");
    // Off the session bus: tests that run in parallel share one, where a
    // second server finds its bus name taken and ends.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.file("no-bus")).c_str(), 1);
    // Without daemonizing, the server keeps the forked pid, which is the one waitpid and endChild
    // act on. "-n" skips the default startup script, so the modules loaded are those named here.
    execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", idle.c_str(),
           "--load=module-null-sink sink_name=heard rate=48000", protocol.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return;
  // Ready once a client can talk to it; a server that ended failed. Bounded.
  const std::string probe = "PULSE_SERVER='" + address() + "' pactl info >/dev/null 2>&1";
  const auto deadline = std::chrono::steady_clock::now() + giveUp(std::chrono::seconds(30));
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // This waitpid reaps a server that ended early. Setting pid_ to -1 then keeps the destructor
    // from signalling a pid the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    if (runCommand(probe) == 0) {
      ok_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PulseServer::~PulseServer() { endChild(pid_); }

std::string PulseServer::log() const { return readFile(dir_.file("pulse.log")); }

MonitorRecording::MonitorRecording(const std::string& serverAddress) {
  int p[2];
  if (pipe(p) != 0) return;
  const std::string rate = "--rate=" + std::to_string(kMonitorRate);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dieWithParent();
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    setenv("PULSE_SERVER", serverAddress.c_str(), 1);
    execlp("parec", "parec", "-d", "heard.monitor", "--raw", "--format=s16le", rate.c_str(), "--channels=1",
           "--latency-msec=50", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // While the parent held its own copy of the write end, the pipe would never report end of file
  // after parec ends.
  close(p[1]);
  if (pid_ < 0) {
    close(p[0]);
    return;
  }
  fd_ = p[0];
  // Non-blocking mode is what lets the read loop in lastWindow stop at an empty pipe;
  // close-on-exec keeps the read end out of programs started later.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
}

MonitorRecording::~MonitorRecording() {
  if (fd_ >= 0) close(fd_);
  endChild(pid_);
}

// Drains the pipe until a read brings no data, be it empty, ended or failed, then copies the
// newest samples. The buffer may pass 4 s (64000 bytes) before it is cut to 2 s (32000), so the
// erase does not run on each read. With 16000 samples held, the copy starts at sample 12000.
std::vector<int16_t> MonitorRecording::lastWindow() {
  char buf[16384];
  ssize_t n;
  while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0) {
    data_.append(buf, static_cast<size_t>(n));
    // Keeps the last 2 s.
    if (data_.size() > 4 * kMonitorRate * 2) data_.erase(0, data_.size() - 2 * kMonitorRate * 2);
  }
  const size_t have = data_.size() / 2;
  const size_t count = std::min(kWindow, have);
  std::vector<int16_t> out(count);
  if (count > 0) std::memcpy(out.data(), data_.data() + (have - count) * 2, count * 2);
  return out;
}

Heard analyse(const std::vector<int16_t>& s, double toneHz) {
  Heard h;
  // A short recording leaves complete false, and both toneHeard and silent then answer false, so
  // missing sound is not mistaken for silence.
  if (s.size() < kWindow) return h;
  h.complete = true;
  double energy = 0;
  int crossings = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    energy += double(s[i]) * s[i];
    if (i > 0 && ((s[i - 1] < 0) != (s[i] < 0))) ++crossings;
  }
  h.rms = std::sqrt(energy / s.size());
  // A tone crosses zero twice per period: 440 crossings in 4000 samples are 220 periods in 0.5 s,
  // hence 440 Hz.
  h.zeroCrossingHz = crossings / 2.0 / (double(s.size()) / kMonitorRate);
  // Goertzel at the pitch: its power against the window's whole energy.
  const double w = 2 * M_PI * toneHz / kMonitorRate;
  double s1 = 0, s2 = 0;
  for (int16_t x : s) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // For a sine of amplitude A over N samples, power is about (N*A/2)^2 and energy N*A^2/2, so the
  // factor 2 brings a pure tone to about 1. An all-zero window gives 0 instead of a division by
  // zero.
  h.toneShare = energy > 0 ? 2 * power / (s.size() * energy) : 0;
  return h;
}

bool toneHeard(const Heard& h, double toneHz) {
  return h.complete && h.rms > 300 && std::fabs(h.zeroCrossingHz - toneHz) < 25 && h.toneShare > 0.8;
}

bool silent(const Heard& h) { return h.complete && h.rms < 30; }

std::string describe(const Heard& h) {
  return "rms " + std::to_string(h.rms) + ", zero crossings " + std::to_string(h.zeroCrossingHz) +
         " Hz, share at the tone " + std::to_string(h.toneShare);
}

}  // namespace qivtest
