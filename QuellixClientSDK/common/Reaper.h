// Ends what was closed on one of its own threads, from outside that thread.
//
// A thread cannot join itself, and an object whose destruction joins its
// threads must not be destroyed on one of them. Whatever is closed from
// inside one of its own callbacks (a play handle on its render thread, an
// HLS reader on its thread, the peer-to-peer transport on a connection
// thread) is left here, its threads already asked to end; the stream
// module's thread destroys it (joining those threads) once it wakes, and so
// do the owners' own calls from other threads (a play handle's close, the
// transport's init and exit, the module's Init and Exit). Whatever is still
// left when the program exits (the play engine used without the module) is
// ended then, from the exiting thread, before the statics made earlier are
// destroyed. Two kinds of
// threads are detached instead: the bounded name look-ups of the STUN server
// (QuellixPullStream/StreamAddress.cpp) and of the relay's host
// (LibRtmp/rtmp_connection.cpp). A system look-up cannot be interrupted, so
// one that is late is left to finish on its own; it holds only its share of
// the answer's state and touches nothing else of the SDK.
#pragma once

#include <cstddef>
#include <memory>

namespace qx {

// Leaves owner to be destroyed on another thread than the calling one (which
// is one of the threads its destruction joins). what names it in the log.
void LeaveForReaping(std::shared_ptr<void> owner, const char* what);

// Destroys everything left here, except what the calling thread itself left
// (its destruction would wait for this thread). Returns how many it destroyed.
size_t ReapLeft();

// How many are waiting (tests).
size_t LeftForReaping();

// Called (with no lock held) when something is left: the stream module wakes
// its thread. Null: nobody is woken; the next ReapLeft ends it.
void SetReaperWake(void (*wake)());

// A thread that waits for (joins) itself: a programming error, reported as
// the lock check reports (common/LockCheck.h): in test runs it ends the
// program with where in the message; otherwise it is logged at error level
// and the caller returns a failure instead of waiting for ever.
void ThreadWaitsForItself(const char* where);

}  // namespace qx
