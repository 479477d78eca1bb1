// How often a thread of this process went to sleep and was woken: its
// voluntary context switches, from /proc/self/task/<tid>/status. A thread that
// polls every few milliseconds counts dozens a second; one that waits for news
// counts none while nothing happens.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "ThreadState.h"

namespace qivtest {

// Voluntary context switches of the thread so far; -1 when it is gone.
inline long VoluntarySwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return -1;
}

// How many threads the kernel counts in this process ("Threads:" of
// /proc/self/status); -1 when unreadable.
inline int KernelThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// The ids the kernel lists under /proc/self/task. One reading made while
// other threads end may skip a thread that runs on (the listing goes on by
// position in a list that shrinks under it when the thread it stands on
// ends), and two readings in a row may skip it alike. A reading is taken as
// whole when the kernel's count of threads was the same before and after it
// and it holds that many ids; until then every id of every reading is kept
// (a few hundred readings at most: a process whose first thread ended lists
// one more than it counts for as long as it lives). An id listed once is
// kept though its thread may have ended since; callers tell a running thread
// by its state (ThreadState.h).
inline std::vector<pid_t> ListedThreads() {
  auto read = [] {
    std::vector<pid_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
      closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<pid_t> all;
  for (int i = 0; i < 200; ++i) {
    const int before = KernelThreadCount();
    std::vector<pid_t> now = read();
    const int after = KernelThreadCount();
    std::vector<pid_t> both;
    std::set_union(all.begin(), all.end(), now.begin(), now.end(), std::back_inserter(both));
    all = std::move(both);
    if (before == after && before == static_cast<int>(now.size())) break;
  }
  return all;
}

// Ids of this process's running threads with the given name (threads name
// themselves once running: waits up to giveUpMs(wait_ms) for at least one;
// 0 looks once). One that has ended but is still listed is not counted
// (ThreadState.h).
inline std::vector<pid_t> ThreadsNamed(const std::string& name, int wait_ms = 5000) {
  std::vector<pid_t> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? giveUpMs(wait_ms) : 0);
  for (;;) {
    for (pid_t tid : ListedThreads()) {
      std::string comm;
      std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), comm);
      if (comm == name && StateOfThread(tid) == ThreadState::Running) out.push_back(tid);
    }
    if (!out.empty() || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// How many threads of the process run now (its entries in /proc/self/task,
// less those that ended and are still listed).
inline int ThreadCount() {
  int n = 0;
  for (pid_t tid : ListedThreads()) n += StateOfThread(tid) == ThreadState::Running;
  return n;
}

// The calling thread's name.
inline std::string ThreadName() {
  char name[16] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace qivtest
