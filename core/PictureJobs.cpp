#include "core/PictureJobs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>

#include "core/CoreTunables.h"
#include "core/PictureReader.h"

namespace PictureJobs {

struct Queue::Shared {
  // Bumped by drop(): a job of an earlier generation is not decoded, and its
  // result is not handed over.
  std::atomic<quint64> generation{0};
  std::atomic<int> decoded{0};
  int pending = 0;  // GUI thread only
};

namespace {

// The decoder threads, shared by every queue: owned by the application
// object, so they are gone with it (its end waits for a decode under way,
// which is bounded, and hands its result to nobody).
QThreadPool* decoders() {
  static QPointer<QThreadPool> pool;  // GUI thread only
  if (!pool) {
    pool = new QThreadPool(QCoreApplication::instance());
    pool->setObjectName(QStringLiteral("qiv-picture"));
    pool->setMaxThreadCount(CoreTunables::kPictureDecodeThreads);
  }
  return pool;
}

// Jobs queued and not ended yet, of every queue.
std::atomic<int> g_outstanding{0};

// A page of pictures leaves the allocator holding much more than what is
// kept (the fetches' and decodes' buffers, freed between the kept bytes and
// thumbnails, and the free tops of the threads' arenas, which the C library
// keeps once a large picture raised its thresholds): given back to the
// system when the decoders fall idle and when a window's pictures go, on a
// decoder thread.
void releaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void nameThisThread() {
  static thread_local bool named = false;
  if (named) return;
  pthread_setname_np(pthread_self(), "qiv-picture");
  named = true;
}

Result run(const Request& request) {
  Result r;
  QImage image = request.reader ? request.reader(request.bytes) : PictureReader::decode(request.bytes);
  if (image.isNull()) return r;
  if (request.fit.isValid()) r.fitted = image.scaled(request.fit, Qt::IgnoreAspectRatio, request.mode);
  if (request.whole) r.whole = std::move(image);
  return r;
}

}  // namespace

void Queue::handOver(const std::shared_ptr<Shared>& shared, quint64 generation, const QPointer<QObject>& receiver,
                     Request request, std::function<void(const Result&)> done) {
  if (shared->generation.load() != generation) return;
  Result result = run(request);
  shared->decoded.fetch_add(1);
  request.bytes.clear();
  if (shared->generation.load() != generation) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [shared, generation, receiver, result = std::move(result), done = std::move(done)]() mutable {
        if (shared->generation.load() != generation) return;
        --shared->pending;
        if (!receiver) return;
        // The copy a window keeps is the GUI thread's own: freed there, the
        // C library gives it back, where a decoder thread's arena would keep
        // it (the whole picture, when asked for, has a mapping of its own
        // when it is large: PictureReader).
        if (!result.fitted.isNull()) result.fitted = result.fitted.copy();
        done(result);
      },
      Qt::QueuedConnection);
}

Queue::Queue(QObject* receiver) : receiver_(receiver), shared_(std::make_shared<Shared>()) {}

Queue::~Queue() {
  drop();
  // Once the receiver is gone with all it kept (after the event being
  // handled), on a decoder thread.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QTimer::singleShot(0, app, [] {
      g_outstanding.fetch_add(1);
      decoders()->start([] {
        nameThisThread();
        if (g_outstanding.fetch_sub(1) == 1) releaseFreedMemory();
      });
    });
  }
}

int Queue::pending() const { return shared_->pending; }

int Queue::decoded() const { return shared_->decoded.load(); }

void Queue::drop() {
  shared_->generation.fetch_add(1);
  shared_->pending = 0;
}

void Queue::decode(Request request, std::function<void(const Result&)> done) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!receiver_ || !app) return;
  Q_ASSERT(QThread::currentThread() == app->thread());
  std::shared_ptr<Shared> shared = shared_;
  const quint64 generation = shared->generation.load();
  ++shared->pending;
  QPointer<QObject> receiver = receiver_;
  const int priority = request.urgent ? 1 : 0;
  g_outstanding.fetch_add(1);
  auto job = [shared, generation, receiver, request = std::move(request), done = std::move(done)]() mutable {
    nameThisThread();
    handOver(shared, generation, receiver, std::move(request), std::move(done));
    if (g_outstanding.fetch_sub(1) == 1) releaseFreedMemory();
  };
  decoders()->start(std::function<void()>(std::move(job)), priority);
}

}  // namespace PictureJobs
