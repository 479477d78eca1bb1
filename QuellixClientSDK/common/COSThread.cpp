#include "common/COSThread.h"

#include "common/LockCheck.h"
#include "common/Reaper.h"

#include <cstring>
#include <new>

namespace {

struct Start {
  COSThreadProc proc;
  void* arg;
};

void* trampoline(void* p) {
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  s.proc(s.arg);
  return nullptr;
}

}  // namespace

unsigned long CreateThreadEx(COSThread& thread, unsigned long, COSThreadProc proc, void* arg, unsigned long,
                             unsigned long*) {
  Start* s = new (std::nothrow) Start{proc, arg};
  if (!s || !proc) {
    delete s;
    thread.m_bCreate = false;
    return static_cast<unsigned long>(-1);
  }
  int rc = pthread_create(&thread.m_hThread, nullptr, trampoline, s);
  thread.m_bCreate = (rc == 0);
  if (rc != 0) {
    delete s;
    return static_cast<unsigned long>(-1);
  }
  return 0;
}

unsigned long WaitForSingleObjectEx(COSThread& thread, unsigned long, const char* file, int line) {
  if (!thread.m_bCreate) return static_cast<unsigned long>(-1);
  if (pthread_equal(thread.m_hThread, pthread_self())) {
    // A thread cannot wait for itself: whoever ends it from one of its own
    // callbacks hands it over to be ended from outside (common/Reaper.h).
    // Reported loudly; the handle stays as it is, so its owner can still
    // join it from another thread.
    qx::ThreadWaitsForItself("WaitForSingleObjectEx");
    return static_cast<unsigned long>(-1);
  }
  qx::MayBlock("join", 0, file, line);
  return pthread_join(thread.m_hThread, nullptr) == 0 ? 0 : static_cast<unsigned long>(-1);
}

void CloseThreadEx(COSThread& thread) { thread.m_bCreate = false; }

void SetCurrentThreadNameEx(const char* name) {
  if (!name) return;
  char buf[16];
  std::strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  pthread_setname_np(pthread_self(), buf);
}
