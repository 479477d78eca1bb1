#pragma once

#include <QHash>
#include <QPalette>
#include <QProxyStyle>
#include <QVector>

// The program's style: the desktop's own, with one difference in what it is
// handed. A style that keeps drawn parts in Qt's pixmap cache (button faces,
// slider grooves and handles, spin and combo boxes) names each by the
// palette's cache key, and every widget a style sheet colours gets a palette
// with a key of its own, even when its colours are those of a widget seen
// before. So each opening of a window added its buttons' and sliders'
// pictures to the cache again (some 150 KB an opening of the event dialog)
// until the cache's limit. Here a palette with the colours of one seen before
// is handed on as that one: the same pictures, found in the cache.
class PaletteSharingStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Takes `base` (the desktop's style when null).
  explicit PaletteSharingStyle(QStyle* base = nullptr);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;

  // The palette handed on for `palette`: the first one seen with its colours,
  // with `palette`'s current colour group.
  QPalette shared(const QPalette& palette) const;

 private:
  template <class Option, class Draw>
  bool drawWithShared(const QStyleOption* option, Draw&& draw) const;

  // Used on the GUI thread only, where widgets are painted.
  mutable QVector<QPalette> kept_;
  mutable QHash<qint64, int> byKey_;  // cache key -> index in kept_, -1 for none
};

// Makes the application's style a PaletteSharingStyle over the style it has
// (the desktop's, or the one asked for on the command line); once.
void installPaletteSharingStyle();
