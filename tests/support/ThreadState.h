// Whether a thread the kernel lists still runs. A thread that has ended can
// stay listed under /proc/<pid>/task for a moment after pthread_join
// returned (on a starved machine for longer): it runs no code of its own any
// more, yet a test that only counted the entries would take it for one that
// runs on. Its stat line tells them apart:
//   field 9, flags: PF_EXITING (0x4) is set as the thread's exit begins,
//     before its end wakes a join;
//   field 23, vsize: its memory, which reads 0 once the exit let it go;
//   field 3, state: Z or X for one the kernel is done with.
// A running thread keeps its memory and has no PF_EXITING.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace qivtest {

enum class ThreadState {
  Gone,     // not listed
  Ending,   // listed, but its exit has begun: no code of its own runs
  Running,  // listed with its memory and not exiting
};

inline const char* ThreadStateName(ThreadState s) {
  return s == ThreadState::Gone ? "gone" : s == ThreadState::Ending ? "ending" : "running";
}
// For GoogleTest's messages.
inline void PrintTo(ThreadState s, std::ostream* os) { *os << ThreadStateName(s); }

// What the stat line of a listed thread holds, as far as the above needs.
struct ThreadStat {
  bool listed = false;
  char state = '?';
  unsigned long flags = 0;  // field 9
  unsigned long vsize = 0;  // field 23
};

// The stat of thread `tid` of process `pid` (0: this process).
inline ThreadStat ReadThreadStat(pid_t tid, pid_t pid = 0) {
  ThreadStat st;
  const std::string proc = pid > 0 ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
  std::ifstream in(proc + "/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return st;
  // The name (field 2) may hold spaces and parentheses: the fields after it
  // start past its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return st;
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> f;  // f[0] is field 3
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() < 21) return st;
  st.listed = true;
  st.state = f[0][0];
  st.flags = std::strtoul(f[9 - 3].c_str(), nullptr, 10);
  st.vsize = std::strtoul(f[23 - 3].c_str(), nullptr, 10);
  return st;
}

constexpr unsigned long kPfExiting = 0x4;

inline ThreadState StateOf(const ThreadStat& st) {
  if (!st.listed) return ThreadState::Gone;
  if (st.state == 'Z' || st.state == 'X' || (st.flags & kPfExiting) || st.vsize == 0) return ThreadState::Ending;
  return ThreadState::Running;
}

inline ThreadState StateOfThread(pid_t tid, pid_t pid = 0) { return StateOf(ReadThreadStat(tid, pid)); }

// "running", or "ending (state Z, flags 0x..., vsize 0)": for a failure's text.
inline std::string DescribeThread(pid_t tid, pid_t pid = 0) {
  const ThreadStat st = ReadThreadStat(tid, pid);
  if (!st.listed) return "gone";
  std::ostringstream out;
  out << ThreadStateName(StateOf(st)) << " (state " << st.state << ", flags 0x" << std::hex << st.flags << std::dec
      << ", vsize " << st.vsize << ")";
  return out.str();
}

}  // namespace qivtest
