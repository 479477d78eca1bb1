// What a user hears, for tests: a PulseAudio server of the test's own with
// one null sink, a recording of that sink's monitor, and what a stretch of
// the recording holds (a tone of a given pitch and level, or silence).
// Plain POSIX processes, so that a test process without a Qt application
// (the end-to-end walk's parent) can run them as well as a Qt program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace qivtest {

// The monitor is recorded mono, 16 bit, at this rate.
constexpr int kMonitorRate = 8000;

// A PulseAudio server with one null sink named "heard", its runtime folder,
// configuration and socket in a folder of its own. It ends with this object,
// with the process that made it (parent-death signal) and by itself once no
// client was connected for `idleExitSeconds`.
class PulseServer {
 public:
  explicit PulseServer(int idleExitSeconds = 120);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  bool ok() const { return ok_; }
  // For PULSE_SERVER: "unix:" and the socket's path.
  std::string address() const { return "unix:" + socket_; }
  std::string log() const;

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// What the null sink plays, as its monitor gives it (parec), from the
// object's construction on. Reading never blocks, so it may be called from
// a program's event loop.
class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& serverAddress);
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;
  bool started() const { return pid_ > 0; }
  // The last half second recorded so far (fewer samples at the start).
  std::vector<int16_t> lastWindow();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string data_;
};

struct Heard {
  bool complete = false;  // a whole half second was recorded
  double rms = 0;
  double zeroCrossingHz = 0;
  double toneShare = 0;  // share of the window's energy at the pitch looked for
};
Heard analyse(const std::vector<int16_t>& samples, double toneHz);
// The tone at `toneHz` (the pitch analysed), loud and alone.
bool toneHeard(const Heard& h, double toneHz);
bool silent(const Heard& h);
std::string describe(const Heard& h);

}  // namespace qivtest
