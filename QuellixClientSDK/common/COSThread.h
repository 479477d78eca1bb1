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
// -1. Called on the thread itself it does not wait: the thread is detached
// (it ends on its own; the handle no longer counts as started) and -1 says
// so, so the caller must not free what the thread still uses.
unsigned long WaitForSingleObjectEx(COSThread& thread, unsigned long timeout_ms);
void CloseThreadEx(COSThread& thread);

// Names the calling thread (15 characters at most are kept).
void SetCurrentThreadNameEx(const char* name);
