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

}  // namespace qivtest
