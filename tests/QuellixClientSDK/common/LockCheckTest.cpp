// The check that the SDK calls the application with none of its locks held:
// on in the builds the tests run, it ends the program when a checked lock is
// held, and counts every way of taking and releasing one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "HeldLocks.h"
#include "common/LockCheck.h"

namespace {

TEST(LockCheckDeathTest, CallWithALockHeldEndsTheProgram) {
  qx::CheckedMutex m;
  qx::CheckedRecursiveMutex r;
  EXPECT_DEATH(
      {
        std::lock_guard<qx::CheckedMutex> l(m);
        qx::AssertNoLockHeld("test call");
      },
      "test call: the application is called with 1 SDK lock");
  EXPECT_DEATH(
      {
        std::lock_guard<qx::CheckedRecursiveMutex> a(r);
        std::lock_guard<qx::CheckedRecursiveMutex> b(r);
        qx::AssertNoLockHeld("nested");
      },
      "nested: the application is called with 2 SDK lock");
  // A platform layer's lock counts the same.
  qhost::Counted<std::recursive_mutex> layer;
  EXPECT_DEATH(
      {
        std::lock_guard<qhost::Counted<std::recursive_mutex>> l(layer);
        qx::AssertNoLockHeld("platform layer");
      },
      "platform layer: the application is called with 1 SDK lock");
}

TEST(LockCheck, EventsHeldBackAreMarkedOnTheirThreadOnly) {
  EXPECT_FALSE(qx::CallsAreHeldBack());
  {
    qx::CallsHeldBack held;
    EXPECT_TRUE(qx::CallsAreHeldBack());
    std::thread other([] { EXPECT_FALSE(qx::CallsAreHeldBack()); });
    other.join();
  }
  EXPECT_FALSE(qx::CallsAreHeldBack());
}

TEST(LockCheck, ReleasedLocksAndOtherThreadsLocksDoNotCount) {
  qx::CheckedMutex m;
  {
    std::unique_lock<qx::CheckedMutex> l(m);
    l.unlock();
    qx::AssertNoLockHeld("after unlock");
    ASSERT_TRUE(l.try_lock());
  }
  // A wait on a condition releases the lock meanwhile.
  std::condition_variable_any cv;
  bool ready = false;
  qx::CheckedMutex held_here;
  {
    // Held by this thread: another thread holds none.
    std::lock_guard<qx::CheckedMutex> mine(held_here);
    std::thread other([] { qx::AssertNoLockHeld("other thread"); });
    other.join();
  }
  std::unique_lock<qx::CheckedMutex> l(m);
  std::thread waker([&] {
    std::lock_guard<qx::CheckedMutex> w(m);
    ready = true;
    cv.notify_all();
  });
  cv.wait(l, [&] { return ready; });
  l.unlock();
  waker.join();
  qx::AssertNoLockHeld("after the wait");
}

}  // namespace
