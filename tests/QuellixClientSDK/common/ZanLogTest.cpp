/*
 * Checks log lines, replaceable clocks, the thread wrapper and settings through what they return
 * or print. Log tests send a message either to a callback, which records it in two vectors, or to
 * captured standard output, then compare text and length. Level and callback outlive a single
 * test, so the fixture puts them back after each one. The thread tests need a fixed order: create,
 * wait, then close.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "common/COSThread.h"
#include "common/SdkSettings.h"
#include "TestEnv.h"
#include "common/ZanLog.h"

namespace {

std::vector<std::string> g_lines;
std::vector<int> g_lengths;

// Every test that installs this callback passes 77 with it, so the check shows that the user value
// comes through unchanged. The text is copied because the assertions run after the call has
// returned.
bool sink(char* line, int length, long long user) {
  EXPECT_EQ(user, 77);
  g_lines.emplace_back(line);
  g_lengths.push_back(length);
  return true;
}

using qivtest::captureStdout;

class ZanLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    g_lengths.clear();
  }
  // Without this, a later test would inherit the callback or a level such as LS_NONE and see its
  // lines go elsewhere or vanish.
  void TearDown() override {
    ZanLog_SetSink(nullptr, 0);
    SetLogLevel(LS_INFO);
  }
};

// At LS_SENSITIVE both messages pass the filter, yet only the LS_INFO one reaches the callback;
// the LS_VERBOSE one goes to standard output although a callback is set.
TEST_F(ZanLogTest, LevelsChooseCallbackOrStandardOutput) {
  SetLogLevel(LS_SENSITIVE);
  ZanLog_SetSink(&sink, 77);
  const std::string out = captureStdout([] {
    ZanLog(LS_VERBOSE, ZAN_TAG_GETURL, "verbose %d", 1);
    ZanLog(LS_INFO, ZAN_TAG_GETURL, "url=%s", "https://h/a%2Fb");
  });
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "[quexsdk_qx_GetUrl] url=https://h/a%2Fb\n");
  EXPECT_EQ(g_lengths[0], static_cast<int>(g_lines[0].size()));
  // "YYYYMMDDhh:mm:ss.mmm [tag] text\n"
  ASSERT_EQ(out.size(), std::string("20261214").size() + std::string("05:17:30.123 [").size() +
                            std::string("quexsdk_qx_GetUrl] verbose 1\n").size())
      << out;
  // Eight date digits and two for the hour put the first colon at index 10; the twelve characters
  // of the time then end at index 19.
  EXPECT_EQ(out[10], ':');
  EXPECT_EQ(out.substr(20), " [quexsdk_qx_GetUrl] verbose 1\n");
}

TEST_F(ZanLogTest, NoCallbackMeansStandardOutputAndLevelFiltersFirst) {
  SetLogLevel(LS_INFO);
  const std::string out = captureStdout([] {
    ZanLog(LS_VERBOSE, "t", "dropped");
    ZanLog(LS_ERROR, "t", "kept 100%%");
  });
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("[t] kept 100%\n"), std::string::npos);
  SetLogLevel(LS_NONE);
  EXPECT_EQ(captureStdout([] { ZanLog(LS_ERROR, "t", "nothing"); }), "");
}

// The limit covers the whole line: tag and newline count towards kZanLogLineSize - 1, and so does
// the time stamp on standard output, so fewer of the 10000 characters survive there.
TEST_F(ZanLogTest, LongLinesAreCutButEndWithANewline) {
  ZanLog_SetSink(&sink, 77);
  const std::string big(10000, 'x');
  ZanLog(LS_WARNING, ZAN_TAG_PLAYSDK, "%s", big.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_LT(g_lengths[0], kZanLogLineSize);
  EXPECT_EQ(g_lengths[0], kZanLogLineSize - 1);
  EXPECT_EQ(g_lines[0].back(), '\n');
  const std::string out = captureStdout([&] {
    ZanLog_SetSink(nullptr, 0);
    ZanLog(LS_WARNING, ZAN_TAG_PLAYSDK, "%s", big.c_str());
  });
  EXPECT_EQ(out.size(), static_cast<size_t>(kZanLogLineSize - 1));
  EXPECT_EQ(out.back(), '\n');
}

int64_t fixedClock() { return 1234567; }

TEST_F(ZanLogTest, ClocksCanBeReplaced) {
  const int64_t real = get_time();
  EXPECT_GT(real, 1600000000000LL);
  ZanClock_SetWallSource(&fixedClock);
  ZanClock_SetMonoSource(&fixedClock);
  EXPECT_EQ(get_time(), 1234567);
  EXPECT_EQ(get_mono_time(), 1234567);
  // The fixture does not reset the clocks, so a source left in place would keep answering 1234567
  // in later tests.
  ZanClock_SetWallSource(nullptr);
  ZanClock_SetMonoSource(nullptr);
  EXPECT_GE(get_time(), real);
}

std::atomic<int> g_ran{0};
// Returns 5 so that the 0 expected from the wait cannot be the thread's own result.
unsigned long worker(void* arg) {
  g_ran = *static_cast<int*>(arg);
  return 5;
}

TEST(COSThreadTest, CreateWaitClose) {
  COSThread t;
  EXPECT_EQ(WaitForSingleObjectEx(t, static_cast<unsigned long>(-1)), static_cast<unsigned long>(-1));
  // The thread reads this local through a pointer, so it must live until the wait has joined.
  int value = 42;
  ASSERT_EQ(CreateThreadEx(t, 0, &worker, &value, 0, nullptr), 0u);
  EXPECT_TRUE(t.m_bCreate);
  EXPECT_EQ(WaitForSingleObjectEx(t, 0), 0u);  // joins although the time-out is 0
  EXPECT_EQ(g_ran.load(), 42);
  CloseThreadEx(t);
  EXPECT_FALSE(t.m_bCreate);
  EXPECT_EQ(WaitForSingleObjectEx(t, static_cast<unsigned long>(-1)), static_cast<unsigned long>(-1));
  EXPECT_EQ(CreateThreadEx(t, 0, nullptr, nullptr, 0, nullptr), static_cast<unsigned long>(-1));
  EXPECT_FALSE(t.m_bCreate);
}

// A thread that waits for its own handle is a programming error: in the
// builds the tests run (the lock check on) it ends the program, naming the
// wait; it neither waits for ever nor lets the thread go unjoined.
struct SelfWait {
  COSThread thread;
  std::atomic<bool> go{false};  // the handle is filled in
  unsigned long result = 0;
};
// The thread may start before CreateThreadEx has finished filling in the handle, hence the spin on
// the flag before using it.
unsigned long waitsForItself(void* arg) {
  auto* s = static_cast<SelfWait*>(arg);
  while (!s->go.load()) std::this_thread::yield();
  s->result = WaitForSingleObjectEx(s->thread, 0);
  return 0;
}

TEST(COSThreadDeathTest, WaitOnItsOwnThreadEndsTheProgram) {
  EXPECT_DEATH(
      {
        SelfWait s;
        if (CreateThreadEx(s.thread, 0, &waitsForItself, &s, 0, nullptr) == 0) {
          s.go.store(true);
          // Reached only when the thread's wait returned instead of ending the program.
          pthread_join(s.thread.m_hThread, nullptr);
          // This text does not match the expected message, so a wait that returns fails the test
          // and shows its result.
          fprintf(stderr, "returned %lu, handle %s\n", s.result, s.thread.m_bCreate ? "kept" : "dropped");
        }
      },
      "WaitForSingleObjectEx: a thread waits for itself");
}

TEST(SdkSettingsTest, SetReadRemove) {
  Quex_SetSetting("iot.host.0", "127.0.0.1:1234");
  EXPECT_EQ(qx::Setting("iot.host.0"), "127.0.0.1:1234");
  // A null value removes the entry, after which the caller's fallback is returned.
  Quex_SetSetting("iot.host.0", nullptr);
  EXPECT_EQ(qx::Setting("iot.host.0", "none"), "none");
}

}  // namespace
