// A call that must return, run on a thread of its own and waited for up to the
// give-up deadline. One that never returns is a hang (threads waiting for each
// other), which leaves nothing to clean up: the test program ends there with
// the failure said and where every thread stands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include "TestEnv.h"
#include "TestTime.h"

namespace qivtest {

namespace watched {

// Every watched call under way in the process, with its give-up.
struct Calls {
  std::mutex m;
  std::map<long, std::pair<std::string, std::chrono::steady_clock::time_point>> calls;
  long next = 0;
};
inline Calls& calls() {
  static Calls c;
  return c;
}

// Enters a call under way for as long as it lives.
class Entry {
 public:
  Entry(const std::string& what, std::chrono::steady_clock::time_point give_up) {
    std::lock_guard<std::mutex> l(calls().m);
    id_ = calls().next++;
    calls().calls[id_] = {what, give_up};
  }
  ~Entry() {
    std::lock_guard<std::mutex> l(calls().m);
    calls().calls.erase(id_);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  long id_;
};

[[noreturn]] inline void endHung(const std::string& what, const std::string& why) {
  ADD_FAILURE() << what << " never returned: " << why;
  printThreadStacks(getpid(), what + " never returned");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace watched

// Counts d as passed for every watched call under way (returnsOrEnd,
// EachCallReturnsOrEnd), without waiting for it; one whose give-up that
// leaves behind is a hang, ended here. A loop of calls that counts a share
// of the give-up as passed between its calls shows, whatever the machine's
// pace, that each call's give-up is counted from the call's own start: a
// give-up over the loop runs out after a few rounds.
inline void countAsPassed(std::chrono::milliseconds d) {
  std::string hung;
  {
    std::lock_guard<std::mutex> l(watched::calls().m);
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : watched::calls().calls) {
      c.second.second -= d;
      if (hung.empty() && c.second.second <= now) hung = c.second.first;
    }
  }
  if (!hung.empty())
    watched::endHung(hung, "its give-up ran out with the time the test counted as passed");
}

inline void returnsOrEnd(const std::string& what, std::function<void()> f) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  const watched::Entry entry(what, std::chrono::steady_clock::now() + giveUp());
  std::thread t([done, f] {
    f();
    std::lock_guard<std::mutex> l(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(done->m);
  if (!done->cv.wait_for(l, giveUp(), [&] { return done->done; }))
    watched::endHung(what, "the threads wait for each other");
  l.unlock();
  t.join();
}

// Calls that must each return, made one after another or on several
// threads at once, each on its caller's thread (a race keeps its pace): each
// call has a give-up of its own, counted from its start, never one over a
// loop of them. A call still running at its give-up is a hang, which ends
// the test program as returnsOrEnd does. A thread of its own watches the
// calls while the object lives.
class EachCallReturnsOrEnd {
 public:
  EachCallReturnsOrEnd() : watcher_([this] { Watch(); }) {}
  ~EachCallReturnsOrEnd() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }
  EachCallReturnsOrEnd(const EachCallReturnsOrEnd&) = delete;
  EachCallReturnsOrEnd& operator=(const EachCallReturnsOrEnd&) = delete;

  void operator()(const std::string& what, const std::function<void()>& f) {
    long id;
    const auto give_up = std::chrono::steady_clock::now() + giveUp();
    const watched::Entry entry(what, give_up);
    {
      std::lock_guard<std::mutex> l(m_);
      id = next_++;
      calls_[id] = Call{what, give_up};
    }
    cv_.notify_all();
    f();
    {
      std::lock_guard<std::mutex> l(m_);
      calls_.erase(id);
    }
  }

 private:
  struct Call {
    std::string what;
    std::chrono::steady_clock::time_point give_up;
  };

  void Watch() {
    std::unique_lock<std::mutex> l(m_);
    while (!stop_) {
      if (calls_.empty()) {
        cv_.wait(l);
        continue;
      }
      auto first = calls_.begin();
      for (auto it = calls_.begin(); it != calls_.end(); ++it)
        if (it->second.give_up < first->second.give_up) first = it;
      const auto give_up = first->second.give_up;  // the call may end meanwhile
      if (std::chrono::steady_clock::now() < give_up) {
        cv_.wait_until(l, give_up);
        continue;
      }
      const std::string what = first->second.what;
      l.unlock();
      watched::endHung(what, "the threads wait for each other");
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<long, Call> calls_;
  long next_ = 0;
  bool stop_ = false;
  std::thread watcher_;  // last: starts once the rest is made
};

}  // namespace qivtest
