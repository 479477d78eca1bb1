/*
 * Draws icon-font glyphs and builds the style sheets for rows of tool buttons. Style sheets handle
 * colours and borders on hover, but the icons are pixmaps, which they cannot recolour. The list
 * forms of setStyle() therefore also pass their buttons to addButtons(), which renders each glyph
 * in both colours and installs this object as event filter; eventFilter() then swaps the two. A
 * single QFont member serves all drawing, so each use sets its size first.
 */
#include "devtools/IconHelper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <mutex>

IconHelper* IconHelper::self = nullptr;

namespace {
std::mutex g_icon_helper_mutex;

// Builds rules for buttons inside a widget whose "flag" property equals `side`; without that
// property they match nothing. `first` adds the resting rule, and a caller that wrote its own
// passes false.
QString plainRules(const QString& side, const QString& border, const QString& borderColor,
                   const QString& normalBackground, const QString& activeBackground, const QString& normalText,
                   const QString& activeText, bool first) {
  QString s;
  if (first)
    s += QString("QWidget[flag=\"%1\"] QAbstractButton{border-style:none;border-radius:0px;padding:5px;color:%2;"
                 "background:%3;}")
             .arg(side, normalText, normalBackground);
  s += QString("QWidget[flag=\"%1\"] QAbstractButton:hover,QWidget[flag=\"%1\"] QAbstractButton:pressed,"
               "QWidget[flag=\"%1\"] QAbstractButton:checked{border-style:solid;%2border-color:%3;color:%4;"
               "background:%5;}")
           .arg(side, border, borderColor, activeText, activeBackground);
  return s;
}
}  // namespace

// Border plus padding comes to 2w on each side, so the content stays centred. "left" with 4 gives
// a 4px border and 4px padding on the left, and 8px padding elsewhere. An unknown side gives an
// empty piece.
QString iconHelperBorderPiece(const QString& side, int w) {
  const QString a = QString::number(w), b = QString::number(2 * w);
  if (side == "top") return QString("border-width:%1px 0px 0px 0px;padding:%1px %2px %2px %2px;").arg(a, b);
  if (side == "right") return QString("border-width:0px %1px 0px 0px;padding:%2px %1px %2px %2px;").arg(a, b);
  if (side == "bottom") return QString("border-width:0px 0px %1px 0px;padding:%2px %2px %1px %2px;").arg(a, b);
  if (side == "left") return QString("border-width:0px 0px 0px %1px;padding:%2px %2px %2px %1px;").arg(a, b);
  return QString();
}

// The first call must come after the QApplication is built, since the constructor uses qApp and
// the font database.
IconHelper* IconHelper::Instance() {
  std::lock_guard<std::mutex> lock(g_icon_helper_mutex);
  if (!self) self = new IconHelper;
  return self;
}

// The argument is ignored: the application object becomes the parent and deletes the helper with
// itself.
IconHelper::IconHelper(QObject*) : QObject(qApp) {
  const int id = QFontDatabase::addApplicationFont(":/image/fontawesome-webfont.ttf");
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  // A font that fails to load yields no families; iconFont then stays the default font and glyphs
  // are drawn with whatever that has.
  if (!families.isEmpty()) {
    iconFont = QFont(families.at(0));
  } else {
    qDebug() << "load fontawesome-webfont.ttf error";
  }
}

void IconHelper::setIcon(QLabel* label, QChar icon, unsigned size) {
  iconFont.setPointSize(int(size));
  // The label keeps its own copy of the font, so a later call with another size does not change
  // it.
  label->setFont(iconFont);
  label->setText(icon);
}

void IconHelper::setIcon(QAbstractButton* button, QChar icon, unsigned size) {
  iconFont.setPointSize(int(size));
  button->setFont(iconFont);
  button->setText(icon);
}

QPixmap IconHelper::getPixmap(const QString& color, QChar icon, unsigned size, unsigned width, unsigned height) {
  QPixmap pix{int(width), int(height)};
  // A new pixmap starts with undefined content, so it has to be cleared before drawing.
  pix.fill(Qt::transparent);
  QPainter painter(&pix);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.setPen(QColor(color));
  painter.setBrush(QColor(color));
  iconFont.setPointSize(int(size));
  painter.setFont(iconFont);
  // The glyph is centred but not scaled: `size` is in points and the pixmap in pixels, so a large
  // glyph in a small pixmap is cut off.
  painter.drawText(pix.rect(), Qt::AlignCenter, icon);
  painter.end();
  return pix;
}

QPixmap IconHelper::getPixmap(QToolButton* button, bool normal) {
  const int index = buttons.indexOf(button);
  // A button that was never given to addButtons() yields a null pixmap.
  if (index < 0) return QPixmap();
  return normal ? normalPixmaps.at(index) : activePixmaps.at(index);
}

// Colours only: no icons are set and no button is registered, and the widget's earlier style sheet
// is replaced.
void IconHelper::setStyle(QWidget* widget, const QString& side, int borderWidth, const QString& borderColor,
                          const QString& normalBackground, const QString& activeBackground,
                          const QString& normalText, const QString& activeText) {
  widget->setStyleSheet(plainRules(side, iconHelperBorderPiece(side, borderWidth), borderColor, normalBackground,
                                   activeBackground, normalText, activeText, true));
}

// Both lists must have the same length, which the two callers check. Rendering both colours now
// leaves only a lookup for each hover.
void IconHelper::addButtons(const QList<QToolButton*>& list, const QList<int>& icons, unsigned iconSize,
                            unsigned iconWidth, unsigned iconHeight, const QString& normalText,
                            const QString& activeText) {
  for (int i = 0; i < list.size(); ++i) {
    QToolButton* button = list.at(i);
    const QPixmap normal = getPixmap(normalText, QChar(icons.at(i)), iconSize, iconWidth, iconHeight);
    const QPixmap active = getPixmap(activeText, QChar(icons.at(i)), iconSize, iconWidth, iconHeight);
    button->setIcon(QIcon(normal));
    button->setIconSize(QSize(int(iconWidth), int(iconHeight)));
    button->installEventFilter(this);
    // The three lists grow together, so one index finds a button and both its pixmaps.
    buttons.append(button);
    normalPixmaps.append(normal);
    activePixmaps.append(active);
  }
}

void IconHelper::setStyle(QWidget* widget, QList<QToolButton*> list, QList<int> icons, unsigned iconSize,
                          unsigned iconWidth, unsigned iconHeight, const QString& side, int borderWidth,
                          const QString& borderColor, const QString& normalBackground,
                          const QString& activeBackground, const QString& normalText, const QString& activeText) {
  // Returns before anything is styled or registered. The empty check also protects list.first()
  // below.
  if (list.size() != icons.size() || list.isEmpty()) return;
  const QString border = iconHelperBorderPiece(side, borderWidth);
  QString qss;
  // The first button's style decides for the whole row.
  if (list.first()->toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
    // At rest the border already has its full width but is painted in the background colour, so it
    // is invisible. Hovering changes only its colour and the text does not shift.
    qss += QString("QWidget[flag=\"%1\"] QAbstractButton{border-style:solid;border-radius:0px;%2border-color:%3;"
                   "color:%4;background:%5;}")
               .arg(side, border, normalBackground, normalText, normalBackground);
    qss += plainRules(side, border, borderColor, normalBackground, activeBackground, normalText, activeText, false);
  } else {
    qss += plainRules(side, border, borderColor, normalBackground, activeBackground, normalText, activeText, true);
  }
  // The # selector limits this background to the widget itself, by object name; its children are
  // not matched.
  qss += QString("QWidget#%1{background:%2;}").arg(widget->objectName(), normalBackground);
  // These rules carry no flag condition, so they reach direct child tool buttons even where the
  // flag is not set. Where it matches, the attribute selector makes the rules above more specific
  // for the same state.
  qss += QString("QWidget>QToolButton{border-width:0px;}");
  qss += QString("QWidget>QToolButton{background-color:%1;color:%2;}").arg(normalBackground, normalText);
  qss += QString("QWidget>QToolButton:hover,QWidget>QToolButton:pressed,QWidget>QToolButton:checked{"
                 "background-color:%1;color:%2;}")
             .arg(activeBackground, activeText);
  widget->setStyleSheet(qss);
  addButtons(list, icons, iconSize, iconWidth, iconHeight, normalText, activeText);
}

// For frames there is no flag and no border strip: the rules match the tool buttons directly
// inside by type alone. Icons are handled as in the widget form.
void IconHelper::setStyle(QFrame* frame, QList<QToolButton*> list, QList<int> icons, unsigned iconSize,
                          unsigned iconWidth, unsigned iconHeight, const QString& normalBackground,
                          const QString& activeBackground, const QString& normalText, const QString& activeText) {
  if (list.size() != icons.size() || list.isEmpty()) return;
  QString qss;
  qss += QString("QFrame>QToolButton{border-style:none;border-width:0px;}");
  qss += QString("QFrame>QToolButton{background-color:%1;color:%2;}").arg(normalBackground, normalText);
  qss += QString("QFrame>QToolButton:hover,QFrame>QToolButton:pressed,QFrame>QToolButton:checked{"
                 "background-color:%1;color:%2;}")
             .arg(activeBackground, activeText);
  frame->setStyleSheet(qss);
  addButtons(list, icons, iconSize, iconWidth, iconHeight, normalText, activeText);
}

bool IconHelper::eventFilter(QObject* watched, QEvent* event) {
  if (auto* button = qobject_cast<QToolButton*>(watched)) {
    const int index = buttons.indexOf(button);
    if (index >= 0) {
      if (event->type() == QEvent::Enter) {
        button->setIcon(QIcon(activePixmaps.at(index)));
      } else if (event->type() == QEvent::Leave) {
        // A checked button keeps its active icon when the pointer leaves, in line with the
        // :checked style rule.
        button->setIcon(QIcon(button->isChecked() ? activePixmaps.at(index) : normalPixmaps.at(index)));
      }
    }
  }
  // The event is passed on in every case, so the button still gets its own hover handling.
  return QObject::eventFilter(watched, event);
}
