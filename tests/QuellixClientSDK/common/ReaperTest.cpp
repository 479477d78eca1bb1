// What is closed on one of its own threads is ended from outside it: never
// on the thread that left it, by whoever reaps next, and its owner is woken.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/Reaper.h"

namespace {

std::atomic<int> g_wakes{0};
void CountWake() { g_wakes++; }

struct Destroyed {
  explicit Destroyed(std::thread::id* on) : on_(on) {}
  ~Destroyed() { *on_ = std::this_thread::get_id(); }
  std::thread::id* on_;
};

TEST(Reaper, NeverEndsWhatTheCallingThreadLeftAndWakesItsOwner) {
  qx::SetReaperWake(&CountWake);
  const int wakes = g_wakes.load();
  std::thread::id destroyed_on;
  std::thread::id left_by;
  std::thread leaver([&] {
    left_by = std::this_thread::get_id();
    qx::LeaveForReaping(std::make_shared<Destroyed>(&destroyed_on), "test object");
    // The thread that left it does not end it.
    EXPECT_EQ(qx::ReapLeft(), 0u);
    EXPECT_EQ(qx::LeftForReaping(), 1u);
  });
  leaver.join();
  EXPECT_EQ(g_wakes.load(), wakes + 1);
  EXPECT_EQ(destroyed_on, std::thread::id());
  EXPECT_EQ(qx::ReapLeft(), 1u);
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
  EXPECT_NE(destroyed_on, left_by);
  EXPECT_EQ(qx::LeftForReaping(), 0u);
  EXPECT_EQ(qx::ReapLeft(), 0u);
  qx::SetReaperWake(nullptr);
  qx::LeaveForReaping(std::make_shared<Destroyed>(&destroyed_on), "unwoken");
  EXPECT_EQ(g_wakes.load(), wakes + 1);  // nobody to wake
  std::thread([] { EXPECT_EQ(qx::ReapLeft(), 1u); }).join();
}

}  // namespace
