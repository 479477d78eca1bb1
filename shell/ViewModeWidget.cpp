/*
 * Shows a panel of tile layouts while the pointer is over the picker button or the panel itself.
 * Entering the button creates the panel; leaving the button starts a short delay, and the panel
 * asks to be closed only if the pointer has not reached it by then. Leaving the panel asks for it
 * straight away. Either way onHide leads to onListHiden, which deletes the panel, and a click on
 * an entry goes back to the button as currentIndexChanged.
 */
#include "shell/ViewModeWidget.h"

#include <QEvent>
#include <QGridLayout>
#include <QHoverEvent>
#include <QPixmap>
#include <QTimer>

#include "shell/ShellTunables.h"

namespace {
QIcon scaledIcon(const QString& path, int side) {
  return QIcon(QPixmap(path).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// One panel button. The index is what setCurrentIndex receives and is independent of the position
// in the table.
struct PanelEntry {
  const char* objectName;
  const char* text;
  const char* icon;
  const char* hoverIcon;
  int index;
};
// Left to right; the six-tile layout sits left of the nine-tile one although
// its index is higher.
const PanelEntry kEntries[] = {
    {"grid_mode_1_", QT_TRANSLATE_NOOP("ViewModeListWidget", "1Window"), ":/res/btns/grid_1_2x.png",
     ":/res/btns/grid_1_2x_hover.png", 0},
    {"grid_mode_4_", QT_TRANSLATE_NOOP("ViewModeListWidget", "4Windows"), ":/res/btns/grid_4_2x.png",
     ":/res/btns/grid_4_2x_hover.png", 1},
    {"grid_mode_6_", QT_TRANSLATE_NOOP("ViewModeListWidget", "6Windows"), ":/res/btns/grid_6_2x.png",
     ":/res/btns/grid_6_2x_hover.png", 3},
    {"grid_mode_9_", QT_TRANSLATE_NOOP("ViewModeListWidget", "9Windows"), ":/res/btns/grid_9_2x.png",
     ":/res/btns/grid_9_2x_hover.png", 2},
};
}  // namespace

ViewModeWidget::ViewModeWidget(QWidget* parent) : QToolButton(parent) {
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setIcon(scaledIcon(":/res/btns/split_screen_2x.png", 40));
  setIconSize(QSize(40, 40));
}

void ViewModeWidget::setCurrentIndex(int index, bool notify) {
  // After reset() the current index is -1, so choosing the same layout again counts as a change
  // and is signalled.
  if (index == current_index_) return;
  current_index_ = index;
  if (notify) Q_EMIT currentIndexChanged(index);
}

void ViewModeWidget::enterEvent(QEvent* e) {
  QToolButton::enterEvent(e);
  // The panel is still open when the pointer returns within the delay; a second one must not be
  // made.
  if (list_) return;
  setIcon(scaledIcon(":/res/btns/split_screen_2x_hover.png", 40));
  list_ = new ViewModeListWidget(this, list_parent_);
  // Queued because onHide is emitted from the panel's own methods and the slot deletes the panel;
  // a direct call would destroy the object while its code is still running.
  connect(list_, &ViewModeListWidget::onHide, this, &ViewModeWidget::onListHiden, Qt::QueuedConnection);
  list_->popupList();
}

void ViewModeWidget::leaveEvent(QEvent* e) {
  QToolButton::leaveEvent(e);
  setIcon(scaledIcon(":/res/btns/split_screen_2x.png", 40));
  if (list_) list_->hideList();
}

void ViewModeWidget::onListHiden() {
  // Both tryHide and leaveEvent can emit onHide before the queued slot runs; the later call finds
  // nothing left to delete.
  if (!list_) return;
  disconnect(list_, &ViewModeListWidget::onHide, this, &ViewModeWidget::onListHiden);
  list_->hide();
  delete list_;
  list_ = nullptr;
}

ViewModeListWidget::ViewModeListWidget(ViewModeWidget* owner, QWidget* parent) : QLabel(parent), owner_(owner) {
  setObjectName("view_mode_list_");
  setAttribute(Qt::WA_Hover);
  const QPixmap background(":/res/imgs/tooltip_bg.png");
  resize(background.size());
  setFixedSize(background.size());
  setPixmap(background);
  auto* grid = new QGridLayout(this);
  grid->setSpacing(5);
  grid->setContentsMargins(13, 13, 13, 13);
  int column = 0;
  for (const PanelEntry& entry : kEntries) {
    auto* b = new QToolButton(this);
    b->setObjectName(entry.objectName);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setIconSize(QSize(20, 20));
    b->setIcon(scaledIcon(entry.icon, 20));
    // The table holds untranslated text marked for this class's context, so the translation is
    // looked up each time a panel is built.
    b->setText(tr(entry.text));
    b->installEventFilter(this);
    connect(b, &QToolButton::clicked, this, &ViewModeListWidget::onItemClicked);
    grid->addWidget(b, 0, column++, Qt::AlignCenter);
    // Appended in table order, so position i in buttons_ belongs to kEntries[i]; the click and
    // hover code depend on this.
    buttons_ << b;
  }
}

void ViewModeListWidget::popupList() {
  // The picker's centre in the coordinates of the widget the panel lives in.
  QPoint centre(owner_->width() / 2, 0);
  // mapTo() needs an ancestor of the picker. Without such a parent the position is taken in screen
  // coordinates.
  centre = parentWidget() && parentWidget()->isAncestorOf(owner_) ? owner_->mapTo(parentWidget(), centre)
                                                                  : owner_->mapToGlobal(centre);
  // Puts the right edge 65 pixels to the right of the picker's centre: centre 600 and width 300
  // give x 365 and a right edge at 665. The height is fixed.
  move(centre.x() - width() + 65, 83);
  show();
  raise();
}

void ViewModeListWidget::hideList() {
  if (hovered_) return;
  // The delay gives the pointer time to cross from the button to the panel, and tryHide checks
  // hovered_ again. With the panel as context, the timer is dropped if the panel is deleted first.
  QTimer::singleShot(shell_tunables::kViewModePanelCloseDelayMs, this, &ViewModeListWidget::tryHide);
}

void ViewModeListWidget::tryHide() {
  if (!hovered_ && isVisible()) Q_EMIT onHide();
}

void ViewModeListWidget::onItemClicked() {
  const int at = buttons_.indexOf(qobject_cast<QToolButton*>(sender()));
  if (at < 0) return;
  // Position and index differ for the last two entries: the third button, at 2, selects index 3.
  owner_->setCurrentIndex(kEntries[at].index, true);
  if (!hovered_) QTimer::singleShot(shell_tunables::kViewModePanelCloseDelayMs, this, &ViewModeListWidget::tryHide);
}

bool ViewModeListWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::HoverMove) {
    const int at = buttons_.indexOf(qobject_cast<QToolButton*>(watched));
    if (at >= 0) {
      // All icons go back to normal first, so at most one button is highlighted.
      for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setIcon(scaledIcon(kEntries[i].icon, 20));
      buttons_[at]->setIcon(scaledIcon(kEntries[at].hoverIcon, 20));
    }
  }
  // The event is only observed; the button still handles it.
  return false;
}

void ViewModeListWidget::enterEvent(QEvent* e) {
  QLabel::enterEvent(e);
  hovered_ = true;
}

void ViewModeListWidget::leaveEvent(QEvent* e) {
  QLabel::leaveEvent(e);
  hovered_ = false;
  Q_EMIT onHide();
}
