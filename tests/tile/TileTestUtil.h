#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <vector>

namespace tiletest {

// The widget painted alone (no window background) onto transparency.
inline QImage render(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

inline void mouse(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
                  Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}

// Installs the program's translation files of one language until destroyed.
class Language {
 public:
  explicit Language(bool chinese) {
    const QString file = chinese ? ":/res/lang/vadido_zh_CN.qm" : ":/res/lang/vadido_en_AM.qm";
    auto t = std::make_unique<QTranslator>();
    ok_ = t->load(file);
    if (ok_) {
      QCoreApplication::installTranslator(t.get());
      translator_ = std::move(t);
    }
  }
  ~Language() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace tiletest
