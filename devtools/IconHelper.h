/*
 * Offers one shared helper for icon glyphs and navigation button styling. Use it through
 * Instance(); labels, buttons and pixmaps can be served singly, while setStyle() prepares a whole
 * row and leaves the helper watching its buttons for hover. Widgets passed in are not owned.
 */
#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QPixmap>

class QAbstractButton;
class QFrame;
class QLabel;
class QToolButton;
class QWidget;

// Glyphs of the bundled icon font in labels, buttons and pixmaps, and the
// style of rows of navigation tool buttons (icon swapped on hover).
class IconHelper : public QObject {
  Q_OBJECT

 public:
  static IconHelper* Instance();
  explicit IconHelper(QObject* parent = nullptr);

  void setIcon(QLabel* label, QChar icon, unsigned size = 12);
  void setIcon(QAbstractButton* button, QChar icon, unsigned size = 12);
  QPixmap getPixmap(const QString& color, QChar icon, unsigned size = 12, unsigned width = 15, unsigned height = 15);
  // `normal` picks the resting picture, false the hover one, as rendered when the button's row was
  // styled.
  QPixmap getPixmap(QToolButton* button, bool normal);

  void setStyle(QWidget* widget, const QString& side = "left", int borderWidth = 4,
                const QString& borderColor = "#029FEA", const QString& normalBackground = "#292F38",
                const QString& activeBackground = "#1D2025", const QString& normalText = "#54626F",
                const QString& activeText = "#FDFDFD");
  // Entry i of `icons` is the character code of the glyph for button i. `iconSize` is in points,
  // the other icon measures in pixels.
  void setStyle(QWidget* widget, QList<QToolButton*> buttons, QList<int> icons, unsigned iconSize = 12,
                unsigned iconWidth = 15, unsigned iconHeight = 15, const QString& side = "left", int borderWidth = 4,
                const QString& borderColor = "#029FEA", const QString& normalBackground = "#292F38",
                const QString& activeBackground = "#1D2025", const QString& normalText = "#54626F",
                const QString& activeText = "#FDFDFD");
  // The overload follows the pointer's declared type: a frame held as QWidget* gets the form
  // above, with its flag rules and border.
  void setStyle(QFrame* frame, QList<QToolButton*> buttons, QList<int> icons, unsigned iconSize = 12,
                unsigned iconWidth = 15, unsigned iconHeight = 15, const QString& normalBackground = "#2FC5A2",
                const QString& activeBackground = "#3EA7E9", const QString& normalText = "#EEEEEE",
                const QString& activeText = "#FFFFFF");

  // The size is whatever the last setIcon() or drawing call left, so copy the font and set a size
  // before using it.
  const QFont& font() const { return iconFont; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addButtons(const QList<QToolButton*>& buttons, const QList<int>& icons, unsigned iconSize, unsigned iconWidth,
                  unsigned iconHeight, const QString& normalText, const QString& activeText);

  static IconHelper* self;
  QFont iconFont;
  // Parallel to the two pixmap lists: entry i of each belongs to the same button. Entries are only
  // appended.
  QList<QToolButton*> buttons;
  QList<QPixmap> normalPixmaps;
  QList<QPixmap> activePixmaps;
};

// The border piece of the navigation style sheets for one side.
QString iconHelperBorderPiece(const QString& side, int borderWidth);
