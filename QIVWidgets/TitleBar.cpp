/*
 * Builds the title bars of frameless windows and does the moving, maximising and restoring that a
 * window frame would do. The base class lays out the widgets and holds the drag and geometry code,
 * while each derived bar connects the buttons to its own slots. A press stores the cursor
 * position, moves shift the parent by the difference, and a release ends the drag. doMaximize()
 * saves the geometry that doRestore() gives back, so it has to run first. TitleBar also reads from
 * the hidden maximise button that the window is maximised.
 */
#include "QIVWidgets/TitleBar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <cmath>

#include "QIVWidgets/WindowPlatform.h"

namespace {
// Both sides are scaled by one factor, so the proportions stay: a 200x80 picture at height 40 has
// factor 0.5 and becomes 100x40. A picture that does not load is returned as the null pixmap
// before its height of zero can be a divisor.
QPixmap scaledToHeight(const QString& path, int height) {
  const QPixmap image(path);
  if (image.isNull()) return image;
  const float factor = static_cast<float>(height) / static_cast<float>(image.height());
  const int w = static_cast<int>(std::lround(image.width() * factor));
  const int h = static_cast<int>(std::lround(image.height() * factor));
  return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPushButton* barButton(const char* name, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setFixedSize(22, 22);
  // A click on the bar leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}
}  // namespace

// A drag moves parent, while the minimise, maximise and restore code acts on window; the two may
// be different widgets.
TitleBarBase::TitleBarBase(QWidget* parent, QWidget* window, const Look& look) : QFrame(parent), m_window(window) {
  setFixedHeight(look.height);

  m_logo = new QLabel(this);
  m_logo->setObjectName(look.logoName);
  const QPixmap logo = scaledToHeight(look.logo, look.logoHeight);
  m_logo->setPixmap(logo);
  m_logo->setFixedSize(logo.size());
  m_title = new QLabel(this);
  m_title->setObjectName(look.titleName);
  m_subControls = new QWidget(this);
  m_subControls->setFixedHeight(look.subHeight);
  auto* line = new QFrame(this);
  line->setObjectName("vert_line");
  line->setFixedSize(1, 28);
  m_minBtn = barButton("min_btn_", this);
  m_restoreBtn = barButton("restore_btn_", this);
  m_maxBtn = barButton("max_btn_", this);
  m_closeBtn = barButton("close_btn_", this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(0);
  row->addSpacing(5);
  row->addWidget(m_logo);
  row->addSpacing(8);
  row->addWidget(m_title);
  row->addStretch();
  row->addWidget(m_subControls);
  row->addSpacing(30);
  if (look.placeMaxRestore) {
    row->addWidget(line);
    row->addSpacing(10);
  } else {
    // The line is a child of the bar but in no layout here, so unhidden it would appear at the
    // bar's top left corner.
    line->hide();
  }
  row->addWidget(m_minBtn);
  row->addSpacing(3);
  if (look.placeMaxRestore) {
    row->addWidget(m_restoreBtn);
    row->addWidget(m_maxBtn);
  } else {
    m_maxBtn->hide();
  }
  row->addSpacing(3);
  row->addWidget(m_closeBtn);
  // The window starts out unmaximised, so the restore button waits hidden until doMaximize() or
  // the event filter shows it.
  m_restoreBtn->hide();
}

// Type 0 leaves minimise and close, 1 adds maximise, 2 leaves close alone; any other value is
// stored and hides nothing. As no button is shown here, going from 2 to 1 does not bring minimise
// and maximise back.
void TitleBarBase::setButtonType(BtnType type) {
  m_buttonType = type;
  switch (type) {
    case 0:
      m_restoreBtn->hide();
      m_maxBtn->hide();
      break;
    case 1:
      m_restoreBtn->hide();
      break;
    case 2:
      m_minBtn->hide();
      m_restoreBtn->hide();
      m_maxBtn->hide();
      break;
    default:
      break;
  }
}

// Changes the geometry only, so the window's state does not gain Qt::WindowMaximized;
// onButtonRestoreClicked() relies on that to tell the two kinds of maximising apart. m_window must
// not be null.
void TitleBarBase::doMaximize() {
  m_maxBtn->hide();
  m_restoreBtn->show();
  // Position and size have to be read before setGeometry() overwrites them.
  m_restorePos = m_window->pos();
  m_restoreSize = m_window->size();
  QScreen* screen = QGuiApplication::screenAt(m_window->pos());
  // screenAt() finds nothing when the window's top left corner lies outside every screen, for
  // example at x = -20 with a single screen.
  if (!screen) screen = m_window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) m_window->setGeometry(screen->availableGeometry());
}

void TitleBarBase::doRestore() {
  m_restoreBtn->hide();
  m_maxBtn->show();
  m_window->move(m_restorePos);
  m_window->resize(m_restoreSize);
}

void TitleBarBase::startDrag(const QPoint& globalPos) {
  m_dragging = true;
  m_lastPos = globalPos;
}

void TitleBarBase::mouseMoveEvent(QMouseEvent* e) {
  if (m_dragging && parentWidget()) {
    // Global coordinates are needed because the bar moves along with its parent, which would shift
    // local ones. A cursor going from (100,100) to (110,95) moves the parent by (10,-5); m_lastPos
    // then advances, so the next move adds only its own step.
    const QPoint now = e->globalPos();
    parentWidget()->move(parentWidget()->pos() + (now - m_lastPos));
    m_lastPos = now;
  }
  QFrame::mouseMoveEvent(e);
}

void TitleBarBase::mouseReleaseEvent(QMouseEvent* e) {
  m_dragging = false;
  QFrame::mouseReleaseEvent(e);
}

void TitleBarBase::setTexts(const QString& title, const QString& min, const QString& restore, const QString& max,
                            const QString& close) {
  m_title->setText(title);
  m_minBtn->setToolTip(min);
  m_restoreBtn->setToolTip(restore);
  m_maxBtn->setToolTip(max);
  m_closeBtn->setToolTip(close);
}

TitleBar::TitleBar(QWidget* parent, QWidget* window)
    : TitleBarBase(parent, window, {88, ":/res/imgs/qivora.png", 40, "app_icon_", "app_title_", 40, true}) {
  retranslateUi();
  connect(m_minBtn, &QPushButton::clicked, this, &TitleBar::onButtonMinClicked);
  connect(m_restoreBtn, &QPushButton::clicked, this, &TitleBar::onButtonRestoreClicked);
  connect(m_maxBtn, &QPushButton::clicked, this, &TitleBar::onButtonMaxClicked);
  connect(m_closeBtn, &QPushButton::clicked, this, &TitleBar::onButtonCloseClicked);
  // The window's state may change without the bar: the window manager's
  // menu, keys or a pager maximise and restore it too.
  if (m_window) m_window->installEventFilter(this);
}

bool TitleBar::eventFilter(QObject* watched, QEvent* e) {
  // Only type 1 swaps the two buttons; the other types keep them hidden.
  if (watched == m_window && e->type() == QEvent::WindowStateChange && m_buttonType == 1) {
    const Qt::WindowStates was = static_cast<QWindowStateChangeEvent*>(e)->oldState();
    const Qt::WindowStates now = m_window->windowState();
    // Compares old and new state so that only a real change swaps the buttons. Minimising a
    // maximised window matches neither branch, because the second one excludes a minimised state;
    // the restore button is thus still there when the window comes back.
    if ((now & Qt::WindowMaximized) && !(was & Qt::WindowMaximized)) {
      m_maximized = true;
      m_maxBtn->hide();
      m_restoreBtn->show();
    } else if (!(now & (Qt::WindowMaximized | Qt::WindowMinimized)) && (was & Qt::WindowMaximized)) {
      m_maximized = false;
      m_restoreBtn->hide();
      m_maxBtn->show();
    }
  }
  return TitleBarBase::eventFilter(watched, e);
}

void TitleBar::retranslateUi() {
  setTexts(tr("Smart Camera"), tr("MinWindow"), tr("RestoreWindow"), tr("MaxWindow"), tr("CloseWindow"));
}

void TitleBar::onButtonMinClicked() {
  qivwindow::minimizeFramelessWindow(m_window);
  Q_EMIT minButtonClicked();
}

void TitleBar::onButtonRestoreClicked() {
  // A window enlarged by doMaximize() has no maximised state, so it takes the else branch and gets
  // the stored geometry back.
  m_maximized = false;
  if (m_window && (m_window->windowState() & Qt::WindowMaximized)) {
    // Maximised by the window manager: it gives back the geometry the window
    // had before.
    m_restoreBtn->hide();
    m_maxBtn->show();
    m_window->showNormal();
  } else {
    doRestore();
  }
  Q_EMIT restoreButtonClicked();
}

void TitleBar::onButtonMaxClicked() {
  m_maximized = true;
  doMaximize();
  Q_EMIT maxButtonClicked();
}

void TitleBar::onButtonCloseClicked() { Q_EMIT closeButtonClicked(); }

void TitleBar::mouseDoubleClickEvent(QMouseEvent* e) {
  if (m_buttonType == 1) {
    // isHidden() tells whether the button itself was hidden, whatever the visibility of its
    // parents.
    if (m_maxBtn->isHidden())
      onButtonRestoreClicked();
    else
      onButtonMaxClicked();
  }
  QFrame::mouseDoubleClickEvent(e);
}

void TitleBar::mousePressEvent(QMouseEvent* e) {
  // A maximised window is not dragged. The type is tested as well because types 0 and 2 hide the
  // maximise button for good, and their windows must still move.
  if (!(m_buttonType == 1 && m_maxBtn->isHidden())) startDrag(e->globalPos());
  QFrame::mousePressEvent(e);
}

// The final false in the look keeps the maximise and restore buttons out of the row and hidden.
LoginDlgTitleBar::LoginDlgTitleBar(QWidget* parent, QWidget* window)
    : TitleBarBase(parent, window,
                   {48, ":/res/imgs/qivora_login_title.png", 28, "login_app_icon_", "login_app_title_", 28, false}) {
  setStyleSheet("background-color: rgba(50,50,50);opacity: 1;");
  retranslateUi();
  connect(m_minBtn, &QPushButton::clicked, this, &LoginDlgTitleBar::onButtonMinClicked);
  connect(m_restoreBtn, &QPushButton::clicked, this, &LoginDlgTitleBar::onButtonRestoreClicked);
  connect(m_maxBtn, &QPushButton::clicked, this, &LoginDlgTitleBar::onButtonMaxClicked);
  connect(m_closeBtn, &QPushButton::clicked, this, &LoginDlgTitleBar::onButtonCloseClicked);
}

void LoginDlgTitleBar::retranslateUi() {
  setTexts(tr("loginDlgTitle"), tr("MinWindow"), tr("RestoreWindow"), tr("MaxWindow"), tr("CloseWindow"));
}

// Acts on the window without a signal; closing is the one action this bar reports.
void LoginDlgTitleBar::onButtonMinClicked() { qivwindow::minimizeFramelessWindow(m_window); }

void LoginDlgTitleBar::onButtonRestoreClicked() { doRestore(); }

void LoginDlgTitleBar::onButtonMaxClicked() { doMaximize(); }

void LoginDlgTitleBar::onButtonCloseClicked() { Q_EMIT closeButtonClicked(); }

void LoginDlgTitleBar::mousePressEvent(QMouseEvent* e) {
  startDrag(e->globalPos());
  QFrame::mousePressEvent(e);
}
