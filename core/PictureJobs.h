#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <atomic>
#include <functional>
#include <memory>

// Pictures from outside are decoded off the GUI thread: a window hands the
// bytes to its PictureJobs, a decoder thread reads them (PictureReader, or
// the given reader) and the result comes back to the window's thread, where
// it is handed over only while the window still exists and has not dropped
// its jobs since. The decoder threads are few and shared by every window
// (CoreTunables::kPictureDecodeThreads); a job costs what one decode costs
// (PictureReader bounds that), and nothing here ever waits for one.
namespace PictureJobs {

// What one job asks for.
struct Request {
  QByteArray bytes;
  // Reads the bytes into a picture (null: refused); PictureReader::decode
  // when none is given. Runs on a decoder thread.
  std::function<QImage(const QByteArray&)> reader;
  // A copy of the picture scaled to this size (ignoring its aspect ratio, as
  // rows and panes show pictures) when valid.
  QSize fit;
  Qt::TransformationMode mode = Qt::FastTransformation;
  // The whole picture as decoded is handed back too (else it goes with the
  // decoder thread's job).
  bool whole = false;
  // Goes before every job queued without it (a picture the user is waiting
  // for, ahead of a page of thumbnails).
  bool urgent = false;

  // The picture of the selected event for a pane of this size (the whole
  // picture while the pane has none yet), ahead of the rows' thumbnails.
  static Request forPane(const QByteArray& bytes, const QSize& pane) {
    Request r;
    r.bytes = bytes;
    if (pane.isEmpty())
      r.whole = true;
    else
      r.fit = pane;
    r.mode = Qt::SmoothTransformation;
    r.urgent = true;
    return r;
  }
};

// What comes back. Both null when the reader refused the bytes. The fitted
// copy is made on the receiver's thread, so that what a window keeps goes
// back to the system once it is freed.
struct Result {
  QImage whole;   // when asked for
  QImage fitted;  // when a size was asked for
};

// The jobs of one receiver (a window, a dialog), which owns its queue.
// Made, used and destroyed on the GUI thread, where the receiver lives.
class Queue {
 public:
  explicit Queue(QObject* receiver);
  ~Queue();  // drops every job (as drop())
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Queues a decode; `done` runs later on the receiver's thread with the
  // result, unless the receiver is gone or drop() was called in between.
  // Returns at once.
  void decode(Request request, std::function<void(const Result&)> done);
  // Results of every job queued so far are dropped; those not started yet
  // are never decoded. A job already decoding ends on its own (its work is
  // bounded) without anyone waiting for it.
  void drop();
  // Jobs queued and neither handed over nor dropped yet.
  int pending() const;
  // Pictures this queue's jobs have read so far (refused ones too; a job
  // dropped before it started reads none).
  int decoded() const;

  struct Shared;

 private:
  // A job, on a decoder thread: decodes unless dropped meanwhile and hands
  // the result to the GUI thread.
  static void handOver(const std::shared_ptr<Shared>& shared, quint64 generation, const QPointer<QObject>& receiver,
                       Request request, std::function<void(const Result&)> done);

  QPointer<QObject> receiver_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace PictureJobs
