/*
 * Holds frames between input and output in two forms, each behind its own mutex.
 * CDecVideoFrameList queues whole frames cut into fixed-size blocks: write copies the bytes in and
 * stamps a render time, read hands over the front frame once it is due, and deleting that frame
 * gives its blocks back to the pool. CFrameBlockStore keeps a bounded stock of spare blocks, so a
 * steady stream needs few heap allocations. FifoBuffer works on one preallocated area instead,
 * passing chunk indexes between a free list and a data list; init must succeed before it accepts
 * data.
 */
#include "QuellixPlaysdk/decode/FrameList.h"

#include <algorithm>
#include <cstring>

#include "common/ZanLog.h"
#include "common/LockCheck.h"

using namespace qxplay;

CFrameBlockStore::~CFrameBlockStore() { releaseSpare(); }

// Created on first use and never deleted, so queues destroyed late at process exit can still
// return their blocks. The byte budget is turned into a number of blocks here.
CFrameBlockStore& CFrameBlockStore::Shared() {
  static CFrameBlockStore* s = new CFrameBlockStore(static_cast<size_t>(kSharedSpareBytes / kBlockSize));
  return *s;
}

// Appends num blocks to blkVec, leaving what it already holds alone. Spares come off the end of
// the stock, and the heap supplies the rest after the lock is released.
void CFrameBlockStore::take(MemBlock_Vec& blkVec, int num) {
  if (num <= 0) return;
  size_t from_spare;
  {
    std::lock_guard<qx::CheckedMutex> lk(m_);
    from_spare = std::min(spare_.size(), static_cast<size_t>(num));
    blkVec.insert(blkVec.end(), spare_.end() - from_spare, spare_.end());
    spare_.resize(spare_.size() - from_spare);
    st_.reused += static_cast<int64_t>(from_spare);
    st_.made += num - static_cast<int64_t>(from_spare);
  }
  for (size_t i = from_spare; i < static_cast<size_t>(num); ++i)
    blkVec.push_back(new CMemBlock);  // not cleared: only its first _dataLen bytes are read
  // Reused blocks still carry the length of their last frame, so the new ones at the tail are all
  // set to zero.
  for (size_t i = blkVec.size() - num; i < blkVec.size(); ++i) blkVec[i]->_dataLen = 0;
}

// Takes ownership of every block and leaves blkVec empty. With a cap of 100, 90 spares and 25
// blocks given, 10 are kept and 15 are deleted.
void CFrameBlockStore::give(MemBlock_Vec& blkVec) {
  size_t kept;
  {
    std::lock_guard<qx::CheckedMutex> lk(m_);
    // The comparison comes first because the sizes are unsigned: a plain subtraction would wrap to
    // a huge number if the stock were above the cap.
    kept = std::min(blkVec.size(), cap_ > spare_.size() ? cap_ - spare_.size() : 0);
    spare_.insert(spare_.end(), blkVec.begin(), blkVec.begin() + kept);
    st_.freed += static_cast<int64_t>(blkVec.size() - kept);
  }
  // Freed outside the lock: the other handles' queues keep moving meanwhile.
  for (size_t i = kept; i < blkVec.size(); ++i) delete blkVec[i];
  blkVec.clear();
}

void CFrameBlockStore::releaseSpare() {
  std::vector<CMemBlock*> spare;
  {
    std::lock_guard<qx::CheckedMutex> lk(m_);
    spare.swap(spare_);
    st_.freed += static_cast<int64_t>(spare.size());
  }
  for (CMemBlock* b : spare) delete b;
}

CFrameBlockStore::Stats CFrameBlockStore::stats() {
  std::lock_guard<qx::CheckedMutex> lk(m_);
  Stats s = st_;
  s.spare = spare_.size();
  return s;
}

DecVideoFrame::~DecVideoFrame() {
  if (_pool) {
    _pool->Recycle(blkVec);
  } else {
    for (CMemBlock* b : blkVec) delete b;
  }
}

// Stretches or shrinks a time gap by powers of two around speed 4, which is normal: a gap of 40
// becomes 160 at speed 2 and 10 at speed 6. Slow speeds multiply rather than shift left because a
// gap can be negative.
int64_t PlayScaleTime(int64_t d, int speed) {
  speed = std::min(std::max(speed, 0), 8);
  if (speed < 4) return d * (int64_t(1) << (4 - speed));
  if (speed > 4) return d >> (speed - 4);
  return d;
}

// Queued frames return their blocks to _blkPool when deleted, so they must go while that member
// still exists.
CDecVideoFrameList::~CDecVideoFrameList() { clean(); }

// Copies the data, so the caller keeps its buffer. A full queue refuses the new frame rather than
// dropping an old one. *front reports whether the queue was empty just before this frame went in,
// and stays false on refusal.
bool CDecVideoFrameList::write(const unsigned char* data, int len, bool bVideo, bool bKeyFrame, int enc_type,
                               int64_t renderTime, int64_t oriTime, bool* front) {
  if (front) *front = false;
  if (len < 0) return false;
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  if (static_cast<int>(_videoframeList.size()) >= _maxQueueSize) return false;
  if (front) *front = _videoframeList.empty();
  auto* f = new DecVideoFrame(&_blkPool);
  // Room for len + 1 bytes, rounded up: kBlockSize - 1 bytes fill one block exactly with the
  // leading zero, while kBlockSize bytes need a second block for the last one.
  const int blocks = len / kBlockSize + 1;
  _blkPool.Create(f->blkVec, blocks);
  // Stored with one leading zero byte.
  int remaining = len;
  const unsigned char* src = data;
  for (int i = 0; i < blocks; ++i) {
    CMemBlock* b = f->blkVec[i];
    int off = 0;
    if (i == 0) b->_data[off++] = 0;
    int n = std::min(kBlockSize - off, remaining);
    if (n > 0) memcpy(b->_data + off, src, n);
    src += n;
    remaining -= n;
    b->_dataLen = off + n;
  }
  f->renderTime = renderTime;
  f->oriTime = oriTime;
  f->bVideo = bVideo;
  f->bKeyFrame = bKeyFrame;
  f->enc_type_ = enc_type;
  _videoframeList.push_back(f);
  return true;
}

// The caller owns the returned frame and must delete it before this list is destroyed, as its
// blocks go back to the list's pool. Only the front is tested, so a later frame never overtakes
// one that is not yet due; step_go ignores the time.
DecVideoFrame* CDecVideoFrameList::read(bool step_go, int64_t now) {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  if (_videoframeList.empty()) return nullptr;
  DecVideoFrame* f = _videoframeList.front();
  if (!step_go && f->renderTime > now) return nullptr;
  _videoframeList.pop_front();
  ZanLog(LS_VERBOSE, ZAN_TAG_PLAYSDK, "port=%d, rendertime=%lld, frametime=%lld, size=%d", _index, (long long)now,
         (long long)f->renderTime, (int)_videoframeList.size());
  return f;
}

int CDecVideoFrameList::getCount() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  return static_cast<int>(_videoframeList.size());
}

void CDecVideoFrameList::clean() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  for (DecVideoFrame* f : _videoframeList) delete f;
  _videoframeList.clear();
}

// Restarts the schedule at now, keeping the original gaps scaled by speed. Original times 1000,
// 1040 and 1100 at speed 6 with now 5000 become 5000, 5010 and 5025. Returns the front frame's
// original time, or 0 when empty.
int64_t CDecVideoFrameList::flushTime(int speed, int64_t now) {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  if (_videoframeList.empty()) return 0;
  DecVideoFrame* prev = nullptr;
  for (DecVideoFrame* f : _videoframeList) {
    f->renderTime = prev ? prev->renderTime + PlayScaleTime(f->oriTime - prev->oriTime, speed) : now;
    prev = f;
  }
  return _videoframeList.front()->oriTime;
}

// Shifts every frame by one offset, without speed scaling: if frame time 1000 maps to render time
// 9000, a frame of 1040 gets 9040.
void CDecVideoFrameList::FlushTime(int64_t render_time, int64_t frame_time) {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  for (DecVideoFrame* f : _videoframeList) f->renderTime = render_time - frame_time + f->oriTime;
}

// Tests only bKeyFrame, so non-video entries are dropped too; without a key frame the queue ends
// up empty.
void CDecVideoFrameList::dropUntilKeyFrame() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  while (!_videoframeList.empty() && !_videoframeList.front()->bKeyFrame) {
    delete _videoframeList.front();
    _videoframeList.pop_front();
  }
}

void CDecVideoFrameList::DropPFrame() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  DECVFRAMEQUEUE kept;
  for (DecVideoFrame* f : _videoframeList) {
    if (f->bKeyFrame)
      kept.push_back(f);
    else
      delete f;
  }
  _videoframeList.swap(kept);
}

// Lowering the limit discards nothing: write refuses until reads bring the queue below it.
void CDecVideoFrameList::setMaxCount(int count) {
  ZanLog(LS_INFO, ZAN_TAG_PLAYSDK, "port=%d, setMaxCount=%d", _index, count);
  if (count < kMinFrameQueue) {
    ZanLog(LS_WARNING, ZAN_TAG_PLAYSDK, "port=%d, buffer count is too small!!!", _index);
    return;
  }
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  _maxQueueSize = count;
}

int CDecVideoFrameList::getMaxCount() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  return _maxQueueSize;
}

std::vector<int64_t> CDecVideoFrameList::renderTimes() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  std::vector<int64_t> out;
  for (DecVideoFrame* f : _videoframeList) out.push_back(f->renderTime);
  return out;
}

bool CDecVideoFrameList::frontRenderTime(int64_t* t) {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  if (_videoframeList.empty()) return false;
  *t = _videoframeList.front()->renderTime;
  return true;
}

std::vector<bool> CDecVideoFrameList::keyFlags() {
  std::lock_guard<qx::CheckedMutex> lk(_critFrameList);
  std::vector<bool> out;
  for (DecVideoFrame* f : _videoframeList) out.push_back(f->bKeyFrame);
  return out;
}

// ---- FifoBuffer ----

bool FifoBuffer::init(int count, int chunk_size) {
  // Runs before the check, so a failed init leaves the buffer empty and unusable, and before the
  // lock, which clear takes itself.
  clear();
  if (count < 1 || chunk_size < 1) return false;
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  // Not cleared: a chunk is read only after it was written, and pages never
  // written are never touched.
  m_mempool.reset(new unsigned char[static_cast<size_t>(count) * chunk_size]);
  m_count = count;
  m_chunksize = chunk_size;
  m_nodes.assign(count, Node());
  m_free.clear();
  m_out.clear();
  for (int i = 0; i < count; ++i) m_free.push_back(i);
  m_inited = true;
  return true;
}

bool FifoBuffer::write(const QX_AVFrame& frame) {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  if (!m_inited || m_free.empty()) return false;
  if (frame.size < 0 || frame.size > m_chunksize || (frame.size > 0 && !frame.context)) return false;
  int idx = takeFreeLocked();
  Node& n = m_nodes[idx];
  n.size = frame.size;
  n.time_stamp = frame.time_stamp;
  n.render_time = frame.render_time;
  n.param1 = frame.param1;
  n.param2 = frame.param2;
  n.param3 = frame.param3;
  if (frame.size > 0) memcpy(m_mempool.get() + static_cast<size_t>(idx) * m_chunksize, frame.context, frame.size);
  m_out.push_back(idx);
  return true;
}

// A now of 0 skips the time check; otherwise a chunk with a negative render time is held back. A
// non-null frame.context needs room for the chunk's bytes; with null, the chunk is still consumed
// and only its fields are returned.
bool FifoBuffer::read(QX_AVFrame& frame, int64_t now) {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  if (!m_inited || m_out.empty()) return false;
  int idx = m_out.front();
  Node& n = m_nodes[idx];
  if (now != 0 && (n.render_time < 0 || n.render_time > now)) return false;
  takeDataLocked();
  frame.size = n.size;
  frame.time_stamp = n.time_stamp;
  frame.render_time = n.render_time;
  frame.param1 = n.param1;
  frame.param2 = n.param2;
  frame.param3 = n.param3;
  if (frame.context && n.size > 0) memcpy(frame.context, m_mempool.get() + static_cast<size_t>(idx) * m_chunksize, n.size);
  m_free.push_back(idx);
  return true;
}

bool FifoBuffer::resize(int chunk_size) {
  int count;
  {
    std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
    if (!m_inited || chunk_size < 1) return false;
    count = m_count;
  }
  // init takes the lock itself, hence the scope above. Queued chunks are lost.
  return init(count, chunk_size);
}

int FifoBuffer::takeFreeLocked() {
  if (m_free.empty()) return -1;
  const int idx = m_free.front();
  m_free.pop_front();
  return idx;
}

int FifoBuffer::takeDataLocked() {
  if (m_out.empty()) return -1;
  const int idx = m_out.front();
  m_out.pop_front();
  return idx;
}

// The node is in neither list until it is appended to one; -1 means none was free.
int FifoBuffer::getFreeNode() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  return takeFreeLocked();
}

int FifoBuffer::getDataNode() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  return takeDataLocked();
}

void FifoBuffer::appendToDataList(int node) {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  // The range check also ignores the -1 of a failed take.
  if (node >= 0 && node < m_count) m_out.push_back(node);
}

void FifoBuffer::appendToFreeList(int node) {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  if (node >= 0 && node < m_count) m_free.push_back(node);
}

void FifoBuffer::cleanFreeList() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  m_free.clear();
}

// The dropped nodes do not return to the free list; reset puts them back.
void FifoBuffer::cleanDataList() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  m_out.clear();
}

int64_t FifoBuffer::GetRenderTime() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  if (!m_inited || m_out.empty()) return -1;
  return m_nodes[m_out.front()].render_time;
}

int FifoBuffer::chunkCount() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  return static_cast<int>(m_out.size());
}

// Keeps the memory and rebuilds the free list from all indexes.
void FifoBuffer::reset() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  if (!m_inited) return;
  m_out.clear();
  m_free.clear();
  for (int i = 0; i < m_count; ++i) m_free.push_back(i);
}

void FifoBuffer::clear() {
  std::lock_guard<qx::CheckedMutex> lk(m_DataAccessLock);
  m_mempool.reset();
  m_nodes.clear();
  m_free.clear();
  m_out.clear();
  m_count = 0;
  m_chunksize = 0;
  m_inited = false;
}
