// The check that the SDK calls the application with none of its locks held,
// and joins a thread or waits on a condition or the network with none but the
// one a condition wait releases: on in the builds the tests run, it ends the
// program (QIV_LOCK_CHECK=abort, as ctest sets it) when a checked lock is
// held, naming the place; without that it logs the place at error level. It
// counts every way of taking and releasing one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "HeldLocks.h"
#include "common/COSThread.h"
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

unsigned long Idle(void*) { return 0; }

// Each wait with a lock held beyond the one it releases ends the program,
// naming what waits and where (this file).
TEST(LockCheckDeathTest, JoinOrWaitWithALockHeldEndsTheProgramNamingThePlace) {
  ASSERT_STREQ(std::getenv("QIV_LOCK_CHECK"), "abort");
  qx::CheckedMutex m;
  qx::CheckedMutex other;
  EXPECT_DEATH(
      {
        COSThread t;
        ASSERT_EQ(CreateThreadEx(t, 0, &Idle, nullptr, 0, nullptr), 0u);
        std::lock_guard<qx::CheckedMutex> l(m);
        WaitForSingleObjectEx(t, 0);
      },
      "LockCheckTest.cpp:[0-9]+: join with 1 SDK lock");
  EXPECT_DEATH(
      {
        std::thread t([] {});
        std::lock_guard<qx::CheckedMutex> l(m);
        qx::Join(t);
      },
      "LockCheckTest.cpp:[0-9]+: join with 1 SDK lock");
  EXPECT_DEATH(
      {
        qx::CheckedCondition cv;
        std::lock_guard<qx::CheckedMutex> outer(other);
        std::unique_lock<qx::CheckedMutex> l(m);
        cv.wait_for(l, std::chrono::milliseconds(1), [] { return true; });
      },
      "LockCheckTest.cpp:[0-9]+: condition wait with 1 SDK lock");
  EXPECT_DEATH(
      {
        std::lock_guard<qx::CheckedMutex> l(m);
        qx::MayBlock("network wait");
      },
      "LockCheckTest.cpp:[0-9]+: network wait with 1 SDK lock");
}

// A checked lock destroyed while held, by the destroying thread or another
// one (its owner freed under a guard on it, whose release would then write
// to freed memory), ends the program whatever sanitizer the build has.
TEST(LockCheckDeathTest, ALockDestroyedWhileHeldEndsTheProgram) {
  EXPECT_DEATH(
      {
        auto* m = new qx::CheckedMutex;
        m->lock();
        delete m;
      },
      "a lock destroyed while a thread holds it");
  EXPECT_DEATH(
      {
        auto* m = new qx::CheckedMutex;
        m->lock();
        std::thread other([m] { delete m; });
        other.join();
      },
      "a lock destroyed while a thread holds it");
  // Taken twice and released once, a recursive one is still held.
  EXPECT_DEATH(
      {
        auto* r = new qx::CheckedRecursiveMutex;
        r->lock();
        r->lock();
        r->unlock();
        delete r;
      },
      "a lock destroyed while a thread holds it");
}

// Without QIV_LOCK_CHECK=abort (the program as users run it) the violation is
// logged at error level with its place, and the program goes on.
TEST(LockCheckDeathTest, OutsideTheTestsAViolationIsLoggedAndTheProgramGoesOn) {
  qx::CheckedMutex m;
  EXPECT_EXIT(
      {
        unsetenv("QIV_LOCK_CHECK");
        {
          std::lock_guard<qx::CheckedMutex> l(m);
          qx::MayBlock("network wait");
          qx::AssertNoLockHeld("test call");
        }
        std::exit(qhost::LockViolationsAbort() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "\\[lockcheck\\] LockCheckTest.cpp:[0-9]+: network wait with 1 SDK lock.*\n.*test call: the application is "
      "called with 1 SDK lock");
}

TEST(LockCheck, AConditionWaitMayHoldTheLockItReleases) {
  qx::CheckedMutex m;
  qx::CheckedCondition cv;
  bool ready = false;
  std::unique_lock<qx::CheckedMutex> l(m);
  std::thread waker([&] {
    std::lock_guard<qx::CheckedMutex> w(m);
    ready = true;
    cv.notify_all();
  });
  cv.wait(l, [&] { return ready; });
  l.unlock();
  waker.join();
  EXPECT_EQ(qhost::LocksHeld(), 0);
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
