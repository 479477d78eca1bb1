/*
 * Shows a picture card that flies across the screen, and a plain painted tooltip card. The
 * snapshot's show() scales the picture, starts the geometry animation and waits in a local loop
 * that the animation's end releases. Only then does the close timer start, and its timeout closes
 * and deletes the card. Both widgets share one routine for their rounded background.
 */
#include "QIVWidgets/PhotoSnapshot.h"

#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "QIVWidgets/DesktopLook.h"
#include "QIVWidgets/QPixmapUtility.h"
#include "core/FileUtility.h"

namespace {
void paintCard(QWidget* w, int radius) {
  QPainter painter(w);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(68, 68, 68));
  painter.drawRoundedRect(w->rect(), radius, radius);
}
}  // namespace

PhotoSnapshot::PhotoSnapshot(const QPixmap& picture, const QString& text, QWidget* parentWindow,
                             QWidget* startWidget)
    // A tool window: the window manager keeps it above its parent window,
    // however often that window is activated or raised, where a plain
    // top-level window of its own goes under it.
    : QFrame(parentWindow, Qt::Tool | Qt::FramelessWindowHint),
      m_start(startWidget),
      m_window(parentWindow),
      m_pixmap(picture) {
  setObjectName("ScreenshotToolTip");
  // It takes no focus from the window it reports on.
  setAttribute(Qt::WA_ShowWithoutActivating);
  desktop_look::makeSeeThrough(this);
  setStyleSheet(FileUtility::readAll(":/res/css/ScreenshotToolTip.css"));
  m_layout = new QVBoxLayout(this);
  m_layout->setSpacing(0);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_picture = new QLabel(this);
  m_picture->setObjectName("QLabelScreenshot");
  m_picture->setScaledContents(true);
  // show() scales the picture to the size this label has at that moment, so the label gets one by
  // hand before the layout has run.
  m_picture->resize(width(), 118);
  m_name = new QLabel(text, this);
  m_name->setObjectName("QLabelName");
  m_name->setAlignment(Qt::AlignVCenter);
  m_name->resize(width(), 40);
  m_layout->addWidget(m_picture);
  m_layout->addWidget(m_name);

  m_closeTimer = new QTimer(this);
  m_closeTimer->setSingleShot(true);
  // deleteLater() puts the deletion off until control is back in the event loop, as this runs
  // inside a signal of the card's own timer. The card must therefore be made with new.
  connect(m_closeTimer, &QTimer::timeout, this, [this] {
    close();
    deleteLater();
  });
  m_animation = new QPropertyAnimation(this, "geometry", this);
  m_animation->setDuration(300);
  m_animation->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_animation, &QPropertyAnimation::finished, this, [this] { m_loop.end(0); });
}

PhotoSnapshot::~PhotoSnapshot() = default;

// Hides QWidget::show(), which is not virtual: a call through a QWidget pointer would show the
// card without flight or timer.
void PhotoSnapshot::show() {
  QRect start;
  if (m_start) {
    start = QRect(m_start->mapToGlobal(QPoint(0, 0)), m_start->size());
    resize(start.size());
    move(start.topLeft());
  }
  const QPixmap scaled = m_pixmap.scaled(m_picture->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Corner choice 4 rounds the two top corners; the lower edge meets the name label and stays
  // square.
  m_picture->setPixmap(QPixmapUtility::makeRounded(scaled, 5, QPixmapUtility::WhichCorners(4)));
  QFrame::show();

  // The height is the picture's 118 plus the name's 40. For a window at (100, 100) of 800 x 600,
  // the bottom is 699, so the card ends with its left at 115, its bottom at 684 and its top at
  // 527. With no window it ends at the screen's origin.
  QRect end(0, 0, 210, 158);
  if (m_window) {
    const QRect w(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
    end.moveLeft(w.left() + 15);
    end.moveBottom(w.bottom() - 15);
  }
  // With no start widget the rectangle is null, and the flight begins at the card's present place.
  m_animation->setStartValue(start.isValid() ? start : geometry());
  m_animation->setEndValue(end);
  // Events run while the loop waits, so the parent window may be destroyed and take the card with
  // it. No member may be touched after the loop until this pointer has been checked.
  QPointer<PhotoSnapshot> self(this);
  m_animation->start();
  m_loop.run();
  if (!self) return;
  m_closeTimer->start(1000);
}

void PhotoSnapshot::paintEvent(QPaintEvent*) { paintCard(this, 5); }

void PhotoSnapshot::resizeEvent(QResizeEvent*) {
  // Without blending the corners can only be cut by a mask, and the animation changes the size as
  // it runs, so the mask is made anew at each resize.
  if (!desktop_look::windowsBlend()) setMask(desktop_look::roundedRegion(rect(), 5));
}

QIVToolTip::QIVToolTip(QWidget* parent) : QFrame(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("QIVToolTip");
  // The size must be fixed before rect() is used for the rounded region below.
  setFixedSize(310, 83);
  desktop_look::makeSeeThrough(this, desktop_look::roundedRegion(rect(), 4));
  m_titleLabel = new QLabel(this);
  m_titleLabel->setObjectName("QLabelTitle");
  m_contentLabel = new QLabel(this);
  m_contentLabel->setObjectName("QLabelContent");
  m_contentLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  m_contentLabel->setWordWrap(true);
  m_layout = new QVBoxLayout(this);
  m_layout->setSpacing(0);
  m_layout->setContentsMargins(10, 10, 10, 10);
  // The title keeps the height it needs and the content takes the rest of the 63 pixels between
  // the margins.
  m_layout->addWidget(m_titleLabel, 0);
  m_layout->addWidget(m_contentLabel, 1);
}

void QIVToolTip::paintEvent(QPaintEvent*) { paintCard(this, 4); }
