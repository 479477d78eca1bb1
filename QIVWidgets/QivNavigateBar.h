#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The page navigator: previous, first, a window of seven page numbers with
// ellipses, last, next.
class QivNavigateBar : public QWidget {
  Q_OBJECT
 public:
  explicit QivNavigateBar(QWidget* parent = nullptr);
  // A count equal to the current one changes nothing, notify or not.
  void reset(int count, bool notify);
  void select(int page, bool notify);
  int pageCount() const { return m_count; }
  int currentPage() const { return m_current; }

 Q_SIGNALS:
  void onPageNumberChanged(int page_num);

 private Q_SLOTS:
  void on_click_pre();
  void on_click_page(bool checked);
  void on_click_next();

 private:
  QPushButton* pageButton(const QString& text);

  int m_count = -1;
  QPushButton* m_prev = nullptr;
  QPushButton* m_first = nullptr;
  QLabel* m_leftDots = nullptr;
  QPushButton* m_middle[7] = {};
  QLabel* m_rightDots = nullptr;
  QPushButton* m_last = nullptr;
  QPushButton* m_next = nullptr;
  int m_current = 0;
};
