/*
 * Swaps the palette in a style option for an equal one seen earlier, then lets the base style
 * draw. Each draw override tries the option types it knows through drawWithShared(), which asks
 * shared() for the palette and draws with a copy of the option. When no swap applies, the caller's
 * option goes to the base style untouched. The kept palettes and the key table live as long as the
 * style and fill up as widgets are painted.
 */
#include "QIVWidgets/PaletteSharingStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOption>

#include "QIVWidgets/WidgetTunables.h"

PaletteSharingStyle::PaletteSharingStyle(QStyle* base) : QProxyStyle(base) {}

// A known cache key gives its answer at once; a new key costs one comparison with the kept
// palettes. When the list is full, an unmatched palette is remembered as -1 and comes back as it
// is.
QPalette PaletteSharingStyle::shared(const QPalette& palette) const {
  const qint64 key = palette.cacheKey();
  int index = -1;
  auto known = byKey_.constFind(key);
  if (known != byKey_.constEnd()) {
    index = *known;
  } else {
    for (int i = 0; i < kept_.size(); ++i) {
      if (kept_[i] == palette) {
        index = i;
        break;
      }
    }
    if (index < 0 && kept_.size() < widgettunables::kSharedPalettesKept) {
      kept_.append(palette);
      index = kept_.size() - 1;
    }
    // Only the key table is emptied. kept_ must neither shrink nor be reordered, as the table
    // holds indexes into it.
    if (byKey_.size() >= widgettunables::kPaletteKeysRemembered) byKey_.clear();
    byKey_.insert(key, index);
  }
  if (index < 0) return palette;
  QPalette out = kept_[index];
  // Comparing palettes ignores the current colour group, so the kept one may stand in another
  // group, such as disabled, and must take over the caller's.
  out.setCurrentColorGroup(palette.currentColorGroup());
  out.resolve(palette.resolve());
  return out;
}

template <class Option, class Draw>
bool PaletteSharingStyle::drawWithShared(const QStyleOption* option, Draw&& draw) const {
  // qstyleoption_cast takes any option as a plain QStyleOption: that one only
  // for options of that very type.
  const Option* typed = qstyleoption_cast<const Option*>(option);
  if (!typed || (int(Option::Type) == int(QStyleOption::SO_Default) && option->type != QStyleOption::SO_Default)) return false;
  QPalette palette = shared(option->palette);
  // An equal key means there is nothing to swap, so the option need not be copied.
  if (palette.cacheKey() == option->palette.cacheKey()) return false;
  Option copy(*typed);
  copy.palette = palette;
  draw(&copy);
  return true;
}

void PaletteSharingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
  auto draw = [&](const QStyleOption* o) { QProxyStyle::drawPrimitive(element, o, painter, widget); };
  // The tries stop at the first that draws, so an element is painted once. Option types not named
  // here keep their own palette.
  if (option && (drawWithShared<QStyleOptionButton>(option, draw) || drawWithShared<QStyleOption>(option, draw)))
    return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void PaletteSharingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
  auto draw = [&](const QStyleOption* o) { QProxyStyle::drawControl(element, o, painter, widget); };
  if (option && (drawWithShared<QStyleOptionButton>(option, draw) ||
                 drawWithShared<QStyleOptionProgressBar>(option, draw) || drawWithShared<QStyleOption>(option, draw)))
    return;
  QProxyStyle::drawControl(element, option, painter, widget);
}

void PaletteSharingStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const {
  auto draw = [&](const QStyleOption* o) {
    // The cast holds because the four option types tried below derive from QStyleOptionComplex.
    QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(o), painter, widget);
  };
  if (option &&
      (drawWithShared<QStyleOptionSlider>(option, draw) || drawWithShared<QStyleOptionSpinBox>(option, draw) ||
       drawWithShared<QStyleOptionComboBox>(option, draw) || drawWithShared<QStyleOptionToolButton>(option, draw)))
    return;
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void installPaletteSharingStyle() {
  if (qobject_cast<PaletteSharingStyle*>(QApplication::style())) return;
  // A fresh style of the same name is made because setStyle() deletes the style in use, while the
  // proxy needs a base that it owns.
  QStyle* base = QStyleFactory::create(QApplication::style()->objectName());
  QApplication::setStyle(new PaletteSharingStyle(base));
}
