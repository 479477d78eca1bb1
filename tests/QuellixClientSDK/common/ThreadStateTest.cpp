// The tests' reading of /proc: a thread that ended but is still listed is
// told from one that runs (the checks that no thread of the SDK outlives its
// exit count on it).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "ThreadState.h"
#include "ThreadWakeups.h"

extern char** environ;

namespace {

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

constexpr int kToldFd = 3;  // where the child tells its running thread's id

TEST(ThreadState, ARunningThreadRunsAJoinedOneNever) {
  // One that waits (asleep in the kernel) runs, as far as the process goes.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<pid_t> waiter{0};
  std::thread t([&] {
    pthread_setname_np(pthread_self(), "qiv_state_wait");
    waiter = Tid();
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return go; });
  });
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp();
  // Its name shows before it has told its id.
  while ((waiter == 0 || qivtest::ThreadsNamed("qiv_state_wait", 0).empty()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(qivtest::StateOfThread(waiter), qivtest::ThreadState::Running) << qivtest::DescribeThread(waiter);
  EXPECT_EQ(qivtest::ThreadsNamed("qiv_state_wait", 0).size(), 1u);
  const int count = qivtest::ThreadCount();
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  t.join();
  // Joined: never taken for running, however long the kernel lists it.
  EXPECT_NE(qivtest::StateOfThread(waiter), qivtest::ThreadState::Running) << qivtest::DescribeThread(waiter);
  EXPECT_TRUE(qivtest::ThreadsNamed("qiv_state_wait", 0).empty());
  EXPECT_EQ(qivtest::ThreadCount(), count - 1);
  // Many short ones, each looked at right after its join.
  int listed = 0;
  for (int i = 0; i < 300; ++i) {
    std::atomic<pid_t> tid{0};
    std::thread([&] { tid = Tid(); }).join();
    const qivtest::ThreadState s = qivtest::StateOfThread(tid);
    listed += s != qivtest::ThreadState::Gone;
    ASSERT_NE(s, qivtest::ThreadState::Running) << "round " << i << ": " << qivtest::DescribeThread(tid);
  }
  std::printf("%d of 300 joined threads still listed when looked at\n", listed);
}

// A thread that runs on is found however many threads listed before it end
// while the list is read (one reading of the kernel's list may skip it).
TEST(ThreadState, ARunningThreadIsFoundWhileThreadsListedBeforeItEnd) {
  int missed = 0, looks = 0;
  std::string first_miss;
  for (int round = 0; round < 150; ++round) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> early;
    for (int i = 0; i < 20; ++i) early.emplace_back([&] {
      while (!go) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    std::atomic<pid_t> keeper{0};
    std::thread k([&] {
      pthread_setname_np(pthread_self(), "qiv_keeper");
      keeper = Tid();
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (keeper == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    go = true;  // the early ones end while the list is read
    for (int i = 0; i < 30; ++i, ++looks) {
      const size_t found = qivtest::ThreadsNamed("qiv_keeper", 0).size();
      if (found == 1) continue;
      if (++missed == 1)
        first_miss = "round " + std::to_string(round) + " found " + std::to_string(found) + ", the keeper " +
                     qivtest::DescribeThread(keeper);
    }
    for (auto& t : early) t.join();
    stop = true;
    k.join();
  }
  EXPECT_EQ(missed, 0) << "of " << looks << " looks; first: " << first_miss;
}

// A process whose first thread ended while another runs on: the kernel lists
// the ended one for as long as the process lives. Run in a process of its own
// by the test below (QIV_THREAD_STATE_CHILD set); skipped on its own.
TEST(ThreadState, ChildWhoseFirstThreadEnds) {
  if (!std::getenv("QIV_THREAD_STATE_CHILD")) GTEST_SKIP() << "a child of ThreadState.AnEndedThreadStillListedIsNotRunning";
  // The other thread tells its id (on fd 3) and runs until the parent
  // closes its input.
  std::thread([] {
    char line[32];
    std::snprintf(line, sizeof line, "%d\n", static_cast<int>(Tid()));
    if (write(kToldFd, line, std::strlen(line)) < 0) _exit(3);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    _exit(0);
  }).detach();
  // This thread alone ends, as the kernel ends it: no unwinding through the
  // test framework.
  syscall(SYS_exit, 0);
}

TEST(ThreadState, AnEndedThreadStillListedIsNotRunning) {
  int to_child[2], from_child[2];
  // Close-on-exec: the child holds only the ends it was given.
  ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** v = environ; *v; ++v) env.emplace_back(*v);
  env.push_back("QIV_THREAD_STATE_CHILD=1");
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char name[] = "sdk_common_test";
  char filter[] = "--gtest_filter=ThreadState.ChildWhoseFirstThreadEnds";
  char* argv[] = {name, filter, nullptr};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], kToldFd);
    execve(exe, argv, envp.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  struct End {
    pid_t child;
    int in, out;
    ~End() {
      close(in);  // the child's other thread ends the child
      close(out);
      int status = 0;
      const auto until = std::chrono::steady_clock::now() + qivtest::giveUp();
      while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  } end{child, to_child[1], from_child[0]};

  // The other thread's id, once it runs.
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos && read(from_child[0], &c, 1) == 1) line.push_back(c);
  const pid_t other = static_cast<pid_t>(std::atoi(line.c_str()));
  ASSERT_GT(other, 0) << "the child told no thread: " << line;
  // Its first thread ends (bounded; it is ending at once): the kernel keeps
  // it as a zombie while the process lives.
  const auto until = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (qivtest::ReadThreadStat(child, child).state != 'Z' && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const qivtest::ThreadStat ended = qivtest::ReadThreadStat(child, child);
  ASSERT_TRUE(ended.listed) << "the kernel lists a process's ended first thread while the process lives";
  EXPECT_EQ(qivtest::StateOf(ended), qivtest::ThreadState::Ending) << qivtest::DescribeThread(child, child);
  EXPECT_TRUE(ended.flags & qivtest::kPfExiting) << qivtest::DescribeThread(child, child);
  EXPECT_EQ(ended.vsize, 0u) << "its memory let go";
  const qivtest::ThreadStat runs = qivtest::ReadThreadStat(other, child);
  EXPECT_EQ(qivtest::StateOf(runs), qivtest::ThreadState::Running) << qivtest::DescribeThread(other, child);
  EXPECT_FALSE(runs.flags & qivtest::kPfExiting);
  EXPECT_GT(runs.vsize, 0u) << "a running thread keeps the process's memory";
  EXPECT_EQ(qivtest::StateOfThread(other + 1000000, child), qivtest::ThreadState::Gone);
}

}  // namespace
