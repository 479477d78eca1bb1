// A call that must return, run on a thread of its own and waited for up to the
// give-up deadline. One that never returns is a hang (threads waiting for each
// other), which leaves nothing to clean up: the test program ends there with
// the failure said and where every thread stands.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "TestEnv.h"
#include "TestTime.h"

namespace qivtest {

inline void returnsOrEnd(const std::string& what, std::function<void()> f) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread t([done, f] {
    f();
    std::lock_guard<std::mutex> l(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> l(done->m);
  if (!done->cv.wait_for(l, giveUp(), [&] { return done->done; })) {
    ADD_FAILURE() << what << " never returned: the threads wait for each other";
    printThreadStacks(getpid(), what + " never returned");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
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
    {
      std::lock_guard<std::mutex> l(m_);
      id = next_++;
      calls_[id] = Call{what, std::chrono::steady_clock::now() + giveUp()};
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
      ADD_FAILURE() << what << " never returned: the threads wait for each other";
      printThreadStacks(getpid(), what + " never returned");
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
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
