// The video frame queue of a play handle with its pooled block storage, and
// the chunk pool (FifoBuffer) used for PCM and for waiting pictures.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "QuellixPlaysdk/PlayTunables.h"
#include "common/LockCheck.h"

class CMemBlock {
 public:
  virtual ~CMemBlock() = default;
  unsigned char* getDataAndLen(int& len) {
    len = _dataLen;
    return _data;
  }
  unsigned char _data[qxplay::kBlockSize];
  int _dataLen = 0;
};

typedef std::vector<CMemBlock*> MemBlock_Vec;

// Spare frame blocks shared by the play handles of the process: the blocks a
// closed handle gave back serve the next handle, so that a new handle's queue
// filling for the first time (a new view, another recording) allocates and
// faults in nothing. Spare blocks above the cap are freed, not kept. Blocks
// are handed out as they are: a block's first _dataLen bytes are written
// before they are read.
class CFrameBlockStore {
 public:
  explicit CFrameBlockStore(size_t cap_blocks) : cap_(cap_blocks) {}
  ~CFrameBlockStore();
  CFrameBlockStore(const CFrameBlockStore&) = delete;
  CFrameBlockStore& operator=(const CFrameBlockStore&) = delete;

  // The store of every play handle; never destroyed, so that a handle closing
  // late at exit still has a store to give its blocks back to.
  static CFrameBlockStore& Shared();

  // Appends num blocks to blkVec: spare ones first, new ones for the rest.
  void take(MemBlock_Vec& blkVec, int num);
  // Takes back every block of blkVec (cleared) and keeps it while fewer than
  // the cap are spare; the rest are freed.
  void give(MemBlock_Vec& blkVec);
  // Frees every spare block (the module's exit).
  void releaseSpare();

  struct Stats {
    int64_t made = 0;    // blocks allocated
    int64_t reused = 0;  // blocks handed out again from the spare ones
    int64_t freed = 0;   // blocks freed: given back above the cap, or spare at releaseSpare
    size_t spare = 0;    // spare blocks now
  };
  Stats stats();

 private:
  const size_t cap_;
  qx::CheckedMutex m_;
  std::vector<CMemBlock*> spare_;  // the most recently given back (still in cache) at the back
  Stats st_;
};

// A handle's access to the frame blocks: they come from and go back to the
// process-wide store.
class CDecBlockPool {
 public:
  explicit CDecBlockPool(CFrameBlockStore* store = &CFrameBlockStore::Shared()) : _store(store) {}
  virtual ~CDecBlockPool() = default;
  void Create(MemBlock_Vec& blkVec, int num) { _store->take(blkVec, num); }
  void Recycle(MemBlock_Vec& blkVec) { _store->give(blkVec); }
  int spareCount() { return static_cast<int>(_store->stats().spare); }

 private:
  CFrameBlockStore* _store;
};

class DecVideoFrame {
 public:
  explicit DecVideoFrame(CDecBlockPool* pool) : _pool(pool) {}
  virtual ~DecVideoFrame();
  DecVideoFrame(const DecVideoFrame&) = delete;
  DecVideoFrame& operator=(const DecVideoFrame&) = delete;

  MemBlock_Vec blkVec;
  int64_t renderTime = 0;
  int64_t oriTime = 0;
  bool bVideo = true;
  bool bKeyFrame = false;
  int enc_type_ = 0;
  CDecBlockPool* _pool;
};

typedef std::deque<DecVideoFrame*> DECVFRAMEQUEUE;

// Render-time difference of a frame-time difference d at speed s: 2^(s-4) times faster.
int64_t PlayScaleTime(int64_t d, int speed);

class CDecVideoFrameList {
 public:
  explicit CDecVideoFrameList(CFrameBlockStore* store = &CFrameBlockStore::Shared()) : _blkPool(store) {}
  virtual ~CDecVideoFrameList();

  // *front (optional): the frame was queued into an empty queue, so it is
  // the next one due.
  bool write(const unsigned char* data, int len, bool bVideo, bool bKeyFrame, int enc_type, int64_t renderTime,
             int64_t oriTime, bool* front = nullptr);
  DecVideoFrame* read(bool step_go, int64_t now);
  int getCount();
  void clean();
  int64_t flushTime(int speed, int64_t now);
  void FlushTime(int64_t render_time, int64_t frame_time);
  void dropUntilKeyFrame();
  void DropPFrame();
  void setMaxCount(int count);
  int getMaxCount();
  void setIndex(int index) { _index = index; }
  // Render times of the queued frames, oldest first (statistics and tests).
  std::vector<int64_t> renderTimes();
  // Render time of the front frame; false when the queue is empty.
  bool frontRenderTime(int64_t* t);
  std::vector<bool> keyFlags();
  CDecBlockPool& pool() { return _blkPool; }

 private:
  int _maxQueueSize = qxplay::kMinFrameQueue;
  DECVFRAMEQUEUE _videoframeList;
  qx::CheckedMutex _critFrameList;
  int _index = 0;
  CDecBlockPool _blkPool;
};

struct QX_AVFrame {
  unsigned char* context = nullptr;
  int size = 0;
  int64_t time_stamp = 0;
  int64_t render_time = 0;
  int param1 = 0;
  int param2 = 0;
  int param3 = 0;
};

// A fixed pool of equal chunks: write copies into a free chunk, read hands
// out the oldest chunk once it is due (first in, first out).
class FifoBuffer {
 public:
  virtual ~FifoBuffer() { clear(); }
  bool init(int count, int chunk_size);
  // False when no chunk is free or the data does not fit a chunk.
  bool write(const QX_AVFrame& frame);
  // Copies the oldest chunk into frame.context (chunk-size capacity) when
  // its render time is not after now, or now is 0.
  bool read(QX_AVFrame& frame, int64_t now);
  int chunkCount();
  // Render time of the oldest data chunk, -1 when there is none.
  int64_t GetRenderTime();
  int chunkSize() const { return m_chunksize; }
  bool inited() const { return m_inited; }
  void reset();
  void clear();
  // Makes the pool anew with chunks of chunk_size bytes, as many as before;
  // what was queued is dropped. False when not initialised or chunk_size < 1.
  bool resize(int chunk_size);

  // The two lists one step at a time (a chunk is named by its index, 0 to
  // count - 1). getFreeNode takes the oldest free chunk, getDataNode the
  // oldest queued one (-1 when the list is empty); appendToDataList queues a
  // chunk behind the others and appendToFreeList returns one to the free
  // list. cleanFreeList and cleanDataList empty their list, the chunks in it
  // out of use until reset. A chunk belongs to one list at a time: append
  // only chunks taken from a list.
  int getFreeNode();
  void appendToDataList(int node);
  int getDataNode();
  void appendToFreeList(int node);
  void cleanFreeList();
  void cleanDataList();

 private:
  // The list steps, under m_DataAccessLock.
  int takeFreeLocked();
  int takeDataLocked();
  struct Node {
    int size = 0;
    int64_t time_stamp = 0;
    int64_t render_time = 0;
    int param1 = 0, param2 = 0, param3 = 0;
  };
  std::unique_ptr<unsigned char[]> m_mempool;
  bool m_inited = false;
  int m_count = 0;
  int m_chunksize = 0;
  std::vector<Node> m_nodes;
  std::deque<int> m_free;
  std::deque<int> m_out;
  qx::CheckedMutex m_DataAccessLock;
};
