/*
 * Keeps a row of page buttons: the first page, up to seven in the middle, the last page, and
 * previous and next at the ends. reset() sets the number of pages and goes to page 1; the click
 * handlers go through select(), which moves the middle numbers when needed and signals the page. A
 * button's text is also its page number, read back on a click, so the texts must stay plain
 * numbers.
 */
#include "QIVWidgets/QivNavigateBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
QLabel* ellipsis(QWidget* parent) {
  auto* label = new QLabel("...", parent);
  QFont font = label->font();
  font.setPixelSize(5);
  label->setFont(font);
  return label;
}
}  // namespace

QivNavigateBar::QivNavigateBar(QWidget* parent) : QWidget(parent) {
  m_prev = new QPushButton(this);
  m_prev->setObjectName("nav_page_up_");
  m_prev->setShortcut(Qt::Key_PageUp);
  m_first = pageButton("1");
  m_leftDots = ellipsis(this);
  for (int i = 0; i < 7; ++i) m_middle[i] = pageButton(QString::number(i + 2));
  m_rightDots = ellipsis(this);
  m_last = pageButton(QString());
  m_next = new QPushButton(this);
  m_next->setObjectName("nav_page_down_");
  m_next->setShortcut(Qt::Key_PageDown);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 10, 0);
  layout->setSpacing(10);
  layout->addWidget(m_prev);
  layout->addWidget(m_first);
  layout->addWidget(m_leftDots);
  for (QPushButton* b : m_middle) layout->addWidget(b);
  layout->addWidget(m_rightDots);
  layout->addWidget(m_last);
  layout->addWidget(m_next);

  connect(m_prev, &QPushButton::clicked, this, &QivNavigateBar::on_click_pre);
  connect(m_next, &QPushButton::clicked, this, &QivNavigateBar::on_click_next);
  reset(0, false);
}

QPushButton* QivNavigateBar::pageButton(const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setCheckable(true);
  connect(button, &QPushButton::clicked, this, &QivNavigateBar::on_click_page);
  return button;
}

// An unchanged count returns at once: the current page stays and no signal is sent, even with
// notify set.
void QivNavigateBar::reset(int count, bool notify) {
  if (count == m_count) return;
  m_count = count;
  m_prev->setEnabled(false);
  m_first->setVisible(count > 0);
  m_first->setChecked(false);
  m_leftDots->hide();
  m_last->setVisible(count > 1);
  m_last->setText(QString::number(count));
  m_last->setChecked(false);
  for (int i = 0; i < 7; ++i) {
    // The first and last buttons cover two pages. A count of 5 shows three middle buttons, 2 to 4.
    const bool visible = i < count - 2;
    m_middle[i]->setVisible(visible);
    m_middle[i]->setChecked(false);
    if (visible) m_middle[i]->setText(QString::number(i + 2));
  }
  // Nine buttons hold up to nine pages; the dots are needed only from ten.
  m_rightDots->setVisible(count > 9);
  m_next->setEnabled(count >= 2);
  m_current = 0;
  if (count < 1) return;
  m_first->setChecked(true);
  m_current = 1;
  if (notify) Q_EMIT onPageNumberChanged(1);
}

// The page is not clamped: callers must pass 1 to m_count.
void QivNavigateBar::select(int page, bool notify) {
  m_current = page;
  m_prev->setEnabled(page > 1);
  m_prev->setVisible(page > 1);
  m_next->setEnabled(page < m_count);
  m_next->setVisible(page < m_count);
  m_first->setChecked(page == 1);
  m_last->setChecked(page == m_count);
  if (m_count > 9) {
    bool move;
    // With the left dots shown, the numbers move unless they already reach the end and the page is
    // among the last five. Without them, pages up to 5 leave the numbers at 2 to 8. isHidden() is
    // used since it also works before the bar itself is on screen, when isVisible() is false.
    if (!m_leftDots->isHidden())
      move = !(page >= m_count - 4 && m_rightDots->isHidden());
    else
      move = page >= 6;
    if (move) {
      // The page is put in the middle of the seven. Of 20 pages, page 6 gives 3 to 9 with dots on
      // both sides. Page 17 would give 14 to 20, which meets the last button, so it becomes 13 to
      // 19 without right dots.
      int start = page < 5 ? 2 : page - 3;
      int end = page < 5 ? 8 : page + 3;
      if (end >= m_count) {
        start = m_count - 7;
        end = m_count - 1;
      }
      for (int i = 0; i < 7; ++i) m_middle[i]->setText(QString::number(start + i));
      m_leftDots->setVisible(start != 2 && !m_middle[0]->isHidden());
      m_rightDots->setVisible(!m_middle[6]->isHidden() && end != m_count - 1);
    }
  }
  for (QPushButton* b : m_middle) {
    // reset() shows the middle buttons from the left without gaps, so the first hidden one ends
    // the search.
    if (b->isHidden()) break;
    b->setChecked(b->text().toInt() == m_current);
  }
  if (notify) Q_EMIT onPageNumberChanged(m_current);
}

// Stepping back relies on the button being disabled on page 1, as stepping forward does on the
// last page.
void QivNavigateBar::on_click_pre() { select(m_current - 1, true); }

void QivNavigateBar::on_click_next() { select(m_current + 1, true); }

void QivNavigateBar::on_click_page(bool) {
  auto* clicked = qobject_cast<QPushButton*>(sender());
  if (!clicked) return;
  QPushButton* all[9] = {m_first, m_middle[0], m_middle[1], m_middle[2], m_middle[3],
                         m_middle[4], m_middle[5], m_middle[6], m_last};
  // A click toggles a checkable button, so clicking the current page would uncheck it; this checks
  // it again. setChecked() does not emit clicked(), so the handler is not entered anew.
  for (QPushButton* b : all) b->setChecked(b == clicked);
  const int page = clicked->text().toInt();
  if (page != m_current) select(page, true);
}
