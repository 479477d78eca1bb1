// The SDK's thread handle: create starts a joinable worker, wait joins it,
// close forgets it. Workers stop by polling their owner's exit flag.
#pragma once

#include <pthread.h>

class COSThread {
 public:
  COSThread() = default;
  virtual ~COSThread() { m_bCreate = false; }

  pthread_t m_hThread{};
  bool m_bCreate = false;
};

typedef unsigned long (*COSThreadProc)(void* arg);

// Returns 0 on success, (unsigned long)-1 on failure. Stack size, flags and
// the id pointer are accepted and not used.
unsigned long CreateThreadEx(COSThread& thread, unsigned long stack_size, COSThreadProc proc, void* arg,
                             unsigned long flags, unsigned long* thread_id);
// Joins the thread when one was started (the time-out is not used): 0, else
// -1. Called on the thread itself, a programming error: it ends the program
// in builds with the lock check (qx::ThreadWaitsForItself); otherwise it is
// logged, nothing waits, the handle stays joinable and -1 is returned. A
// join is a wait: the lock check (common/LockCheck.h) reports a checked lock
// held meanwhile, naming the caller's file and line.
unsigned long WaitForSingleObjectEx(COSThread& thread, unsigned long timeout_ms, const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE());
void CloseThreadEx(COSThread& thread);

// Names the calling thread (15 characters at most are kept).
void SetCurrentThreadNameEx(const char* name);
