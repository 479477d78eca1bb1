#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace qivtest {

// Watches for modal dialogs while it exists: each new one that runs gets
// onShown(dialog) called from inside its event loop, then is closed with
// done(result). For code under test that runs a dialog with exec().
class ModalCloser : public QObject {
 public:
  explicit ModalCloser(std::function<void(QDialog*)> onShown = {}, int result = QDialog::Rejected)
      : on_shown_(std::move(onShown)), result_(result) {
    connect(&poll_, &QTimer::timeout, this, &ModalCloser::check);
    poll_.start(10);
  }

  int closed() const { return closed_; }

 private:
  void check() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog == last_) return;
    last_ = dialog;
    if (on_shown_) on_shown_(dialog);
    if (last_) {
      ++closed_;
      dialog->done(result_);
    }
  }

  std::function<void(QDialog*)> on_shown_;
  int result_;
  QTimer poll_;
  QPointer<QDialog> last_;
  int closed_ = 0;
};

}  // namespace qivtest
