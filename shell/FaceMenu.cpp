#include "shell/FaceMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QBitmap>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

#include "core/ClientContext.h"
#include "core/ClientUtility.h"
#include "core/FileUtility.h"
#include "core/LanguagePack.h"
#include "QIVWidgets/DesktopLook.h"
#include "shell/ShellTunables.h"

namespace {
// The menu's windows are placed and stacked by the program alone, as menus
// are: a window manager would frame them (frames take the pointer's events),
// place them by its own rules and keep a stale position in Qt's view of them,
// so that the language menu would open away from its row.
const Qt::WindowFlags kWindowFlags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint;
const char kValueStyleHover[] = "color:#4A70A5;font-size: 18px;";
const char kCaptionStyleHover[] = "color:#4A70A5;font-size: 18px;padding: 0 8px 0 8px;";
const char kValueStyle[] = "color: rgba(255,255,255,0.5);font-size: 18px;";
const char kCaptionStyle[] = "color: rgba(255,255,255,0.5);font-size: 18px;padding: 0 8px 0 8px;";

const QColor kMenuColour(68, 68, 68);  // the menus' background in FaceMenu.QIV.css
constexpr int kMenuRadius = 4;

void makeFloating(QWidget* w, const QRegion& shape = QRegion()) {
  desktop_look::makeSeeThrough(w, shape);
  w->setWindowFlags(kWindowFlags);
}

// The language row's two labels lie over the row's own text. They paint the
// menu's colour, so the row's text never shows beside theirs, and each keeps to
// its part of the row: the caption up to the end of its text, the value after.
void fillLikeTheMenu(QLabel* label) {
  // Opaque whether or not the desktop blends windows: a see-through label
  // would let the row's own text show beside its own.
  label->setAttribute(Qt::WA_TranslucentBackground, false);
  label->setAttribute(Qt::WA_NoSystemBackground, false);
  QPalette pal = label->palette();
  pal.setColor(QPalette::All, QPalette::Window, kMenuColour);
  label->setPalette(pal);
  label->setAutoFillBackground(true);
}

// The row's labels only paint over the menu: the pointer passes through them
// to the row beneath, which opens its sub-menu on hovering as without them.
// On X11 a window laid over another takes the pointer's events otherwise, and
// the row would never see the pointer.
void letThePointerThrough(QLabel* label) {
  label->setWindowFlags(label->windowFlags() | Qt::WindowTransparentForInput);
}

// A window laid over the menu stays out of a window manager's hands: it is
// neither framed (a frame would take the pointer's events the label lets
// through) nor stacked by the manager's rules (which may put the menu, mapped
// later, above it); it stands where it is put and goes on top when raised.
void keepAboveTheMenu(QLabel* label) {
  label->setWindowFlags((label->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool |
                        Qt::X11BypassWindowManagerHint);
}

QString currentName() {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  return pack ? pack->displayName : QString();
}
}  // namespace

FaceMenu::FaceMenu(QWidget* parent) : QWidget(parent) { setupUi(); }

void FaceMenu::setupUi() {
  setStyleSheet(FileUtility::readAll(":/res/css/FaceMenu.QIV.css"));
  makeFloating(this);
  // The widget only holds the menu together; shown, it must not cover a
  // corner of the screen as an empty window.
  setAttribute(Qt::WA_DontShowOnScreen);

  menu_main_ = new QMenu(this);
  menu_main_->setObjectName("QMenuMain");
  makeFloating(menu_main_);
  menu_main_->installEventFilter(this);
  language_row_ = menu_main_->addAction(QString());
  language_row_->setCheckable(true);
  menu_main_->addSeparator();
  action_manage_files_ = menu_main_->addAction(tr("QMenuManageFiles"));
  menu_main_->addSeparator();
  action_about_ = menu_main_->addAction(tr("QMenuAbout"));
  menu_main_->addSeparator();
  action_logout_ = menu_main_->addAction(tr("QMenuLogout"));

  resize(menu_main_->sizeHint());
  const int w = menu_main_->sizeHint().width();

  menu_language_ = new QMenu(this);
  menu_language_->setObjectName("QMenuLanguage");
  makeFloating(menu_language_);
  menu_language_->installEventFilter(this);
  language_group_ = new QActionGroup(this);
  language_group_->setExclusive(true);
  QAction* lastSeparator = nullptr;
  for (LanguagePack* pack : ClientContext::languagePacks()) {
    QAction* a = menu_language_->addAction(pack->displayName);
    a->setData(QVariant::fromValue(static_cast<void*>(pack)));
    a->setCheckable(true);
    language_group_->addAction(a);
    a->setChecked(pack == ClientContext::currentLanguagePack());
    connect(a, &QAction::triggered, this, &FaceMenu::slotSwitchLanguage);
    lastSeparator = menu_language_->addSeparator();
  }
  if (lastSeparator) menu_language_->removeAction(lastSeparator);

  triangle_ = new QLabel(menu_main_);
  triangle_->setObjectName("QLabelTriangle");
  makeFloating(triangle_);
  const QPixmap triangle(":/res/imgs/triangle.png");
  triangle_->resize(triangle.size());
  triangle_->setPixmap(triangle);
  triangle_->setScaledContents(true);
  if (!desktop_look::windowsBlend()) {
    triangle_->setAttribute(Qt::WA_TranslucentBackground, false);
    triangle_->setMask(triangle.mask());
    QPalette pal = triangle_->palette();
    pal.setColor(QPalette::All, QPalette::Window, kMenuColour);
    triangle_->setPalette(pal);
  }

  selected_language_ = new QLabel(menu_main_);
  selected_language_->setObjectName("QLabelSelectedLanguage");
  makeFloating(selected_language_);
  selected_language_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  selected_language_->resize(w, 40);
  selected_language_->installEventFilter(this);

  language_caption_ = new QLabel(menu_main_);
  language_caption_->setObjectName("QLabelLanguage");
  makeFloating(language_caption_);
  language_caption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  language_caption_->resize(w, 40);
  language_caption_->installEventFilter(this);
  language_caption_->setStyleSheet(kCaptionStyle);
  selected_language_->setStyleSheet(kValueStyle);
  fillLikeTheMenu(language_caption_);
  fillLikeTheMenu(selected_language_);
  letThePointerThrough(language_caption_);
  letThePointerThrough(selected_language_);
  keepAboveTheMenu(language_caption_);
  keepAboveTheMenu(selected_language_);
  keepAboveTheMenu(triangle_);

  applyRowTexts(currentName());

  SubMenuEntry entry;
  entry.area = QRect(QPoint(0, 0), QPoint(w + 4, 39));
  entry.menu = menu_language_;
  entry.action = language_row_;
  entry.valueLabel = selected_language_;
  entry.captionLabel = language_caption_;
  sub_menus_.append(entry);
}

void FaceMenu::applyRowTexts(const QString& displayName) {
  selected_language_->setText(QString("%1 >").arg(displayName));
  language_caption_->setText(tr("QMenuLanguage"));
  language_row_->setText(tr("QMenuLanguage") + QString("   %1 >").arg(displayName));
  shapeLabels();
}

void FaceMenu::shapeLabels() {
  const int w = selected_language_->width();
  const int h = selected_language_->height();
  language_caption_->ensurePolished();
  const int padding = 8;  // the caption style's side padding
  const int split = qMin(w, padding + language_caption_->fontMetrics().horizontalAdvance(language_caption_->text()) + padding);
  const QRegion row = desktop_look::roundedRegion(QRect(0, 0, w, h + kMenuRadius), kMenuRadius) & QRegion(0, 0, w, h);
  language_caption_->setMask(row & QRegion(0, 0, split, h));
  selected_language_->setMask(row & QRegion(split, 0, w - split, h));
}

void FaceMenu::shapeMenu(QMenu* menu) {
  if (desktop_look::windowsBlend()) return;
  menu->ensurePolished();
  const QSize size = menu->isVisible() ? menu->size() : menu->sizeHint();
  menu->setMask(desktop_look::roundedRegion(QRect(QPoint(0, 0), size), kMenuRadius));
}

void FaceMenu::retranslateUi() {
  action_manage_files_->setText(tr("QMenuManageFiles"));
  action_about_->setText(tr("QMenuAbout"));
  action_logout_->setText(tr("QMenuLogout"));
}

void FaceMenu::show() {
  QWidget::show();
  QWidget* p = parentWidget();
  if (!p) return;
  const int W = p->width();
  const int H = p->height();
  const int cx = (W - 1) - W / 2;
  triangle_->move(p->mapToGlobal(QPoint(cx + 30, H - 1 + 25)));
  triangle_->show();
  const QPoint at = p->mapToGlobal(QPoint(cx - 100, H - 1 + 30));
  selected_language_->move(at);
  language_caption_->move(at);
  menu_main_->move(at);
  shapeMenu(menu_main_);
  selected_language_->show();
  language_caption_->show();
  menu_main_->show();
  // The labels lie over the menu's first row, whatever order a window
  // manager (or none) stacks newly shown windows in.
  selected_language_->raise();
  language_caption_->raise();
  triangle_->raise();
}

void FaceMenu::close() {
  if (close_pending_) return;
  close_pending_ = true;
  QTimer::singleShot(shell_tunables::kMenuCloseDelayMs, Qt::PreciseTimer, this, &FaceMenu::doClose);
}

void FaceMenu::closeImmediately() {
  menu_main_->close();
  menu_language_->close();
  triangle_->close();
  selected_language_->close();
  language_caption_->close();
  close_pending_ = false;
}

void FaceMenu::doClose() {
  if (!pointer_inside_) {
    menu_main_->close();
    menu_language_->close();
    triangle_->close();
    selected_language_->close();
    language_caption_->close();
    QWidget::close();
  }
  close_pending_ = false;
}

bool FaceMenu::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      if (watched == menu_main_) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        for (SubMenuEntry& e : sub_menus_) {
          if (e.area.contains(pos)) {
            e.menu->move(menu_main_->mapToGlobal(e.area.topRight()));
            shapeMenu(e.menu);
            e.menu->show();
            e.action->setChecked(true);
            e.valueLabel->setStyleSheet(kValueStyleHover);
            e.captionLabel->setStyleSheet(kCaptionStyleHover);
          } else {
            e.action->setChecked(false);
            e.valueLabel->setStyleSheet(kValueStyle);
            e.captionLabel->setStyleSheet(kCaptionStyle);
          }
        }
      }
      break;
    case QEvent::Leave:
      pointer_inside_ = false;
      if (!close_pending_) {
        close_pending_ = true;
        QTimer::singleShot(shell_tunables::kMenuCloseDelayMs, Qt::PreciseTimer, this, &FaceMenu::doClose);
      }
      break;
    case QEvent::Enter:
      pointer_inside_ = true;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void FaceMenu::slotSwitchLanguage() {
  auto* action = qobject_cast<QAction*>(sender());
  if (!action) return;
  auto* pack = static_cast<LanguagePack*>(action->data().value<void*>());
  if (!pack) return;
  ClientContext::setLanguagePack(pack);
  ClientUtility::installLanguagePack(pack);
  ClientContext::saveConfig();
  applyRowTexts(pack->displayName);
}
