#pragma once

#include <QFrame>

// An empty fixed-size frame of the consent family.
class QivLoginWidget : public QFrame {
  Q_OBJECT
 public:
  explicit QivLoginWidget(QWidget* parent);
  QWidget* getContent() const { return content_; }

 private:
  QWidget* content_ = nullptr;
  QWidget* other_ = nullptr;
};
