#pragma once

#include <QFrame>
#include <QString>

class QWheelEvent;

// Base frame of the library's windows: loads the style sheet its subclass
// names and re-emits wheel events.
class QIVWidget : public QFrame {
  Q_OBJECT
 public:
  explicit QIVWidget(QWidget* parent = nullptr);
  virtual QString getCSSUri();
  // Replaces this widget's style sheet with the file named by getCSSUri();
  // an empty name or a file that does not open changes nothing.
  void loadCSSFile();

 Q_SIGNALS:
  void signalMouseWheelEvent(QWheelEvent* e);

 protected:
  void wheelEvent(QWheelEvent* e) override;

 private:
  QString css_uri_;
};
