#pragma once

#include <QEventLoop>
#include <memory>

// The modal loop of a window: run() blocks in a QEventLoop that lives on the
// caller's stack, while the window only points at it. The first end() gives
// the result; later ones change nothing. Destroying the LocalLoop (with its
// window) ends a running loop with the destroy result, so a caller blocked in
// run() always returns; it must then not touch the window (guard it with a
// QPointer).
class LocalLoop {
 public:
  explicit LocalLoop(int destroyResult) : destroy_result_(destroyResult) {}
  ~LocalLoop() {
    end(destroy_result_);
    *alive_ = false;
  }
  LocalLoop(const LocalLoop&) = delete;
  LocalLoop& operator=(const LocalLoop&) = delete;

  int run() {
    const std::shared_ptr<bool> alive = alive_;
    QEventLoop loop;
    loop_ = &loop;
    const int result = loop.exec();
    if (*alive) loop_ = nullptr;
    return result;
  }
  bool running() const { return loop_ != nullptr; }
  // Ends a running loop with result; true when this call ended it.
  bool end(int result) {
    if (!loop_) return false;
    QEventLoop* loop = loop_;
    loop_ = nullptr;
    loop->exit(result);
    return true;
  }

 private:
  QEventLoop* loop_ = nullptr;
  int destroy_result_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
