/*
 * An event filter that is a child of the widget it watches starts a movie on the widget's Show
 * event and stops it on Hide.
 */
#include "QIVWidgets/ShownMovie.h"

#include <QEvent>
#include <QMovie>
#include <QPointer>
#include <QWidget>

namespace {

class ShownMovie : public QObject {
 public:
  ShownMovie(QMovie* movie, QWidget* shown) : QObject(shown), movie_(movie) {
    shown->installEventFilter(this);
    if (shown->isVisible()) movie->start();
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (!movie_) return false;
    if (e->type() == QEvent::Show && movie_->state() != QMovie::Running)
      movie_->start();
    else if (e->type() == QEvent::Hide)
      movie_->stop();
    return false;
  }

 private:
  // Becomes null if the movie is deleted first; the filter then ignores its events.
  QPointer<QMovie> movie_;
};

}  // namespace

void playWhileShown(QMovie* movie, QWidget* shown) {
  if (movie && shown) new ShownMovie(movie, shown);
}
