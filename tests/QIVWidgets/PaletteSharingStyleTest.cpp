// The program's style: what reaches the desktop's style, and what it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCommonStyle>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <functional>
#include <memory>

#include "QIVWidgets/PaletteSharingStyle.h"
#include "QIVWidgets/WidgetTunables.h"

namespace {

// Notes the palette of every option it is handed to draw.
class RecordingStyle : public QCommonStyle {
 public:
  struct Seen {
    qint64 key;
    QPalette::ColorGroup group;
    QColor button;
  };
  std::vector<Seen>* seen = nullptr;

  void note(const QStyleOption* o) const {
    seen->push_back({o->palette.cacheKey(), o->palette.currentColorGroup(), o->palette.color(QPalette::Button)});
  }
  void drawPrimitive(PrimitiveElement, const QStyleOption* o, QPainter*, const QWidget*) const override { note(o); }
  void drawControl(ControlElement, const QStyleOption* o, QPainter*, const QWidget*) const override { note(o); }
  void drawComplexControl(ComplexControl, const QStyleOptionComplex* o, QPainter*, const QWidget*) const override {
    note(o);
  }
};

// The sharing over a recording style, and something to draw on.
struct Rig {
  static RecordingStyle* recording(std::vector<RecordingStyle::Seen>* seen) {
    auto* base = new RecordingStyle;
    base->seen = seen;
    return base;
  }
  std::vector<RecordingStyle::Seen> seen;
  PaletteSharingStyle style{recording(&seen)};  // takes the recording style
  QImage canvas{40, 20, QImage::Format_ARGB32_Premultiplied};
  QPainter painter{&canvas};
};

// A palette made on its own each time, as a style sheet makes one for each
// widget it colours: same colours, a cache key of its own.
QPalette madePalette(const QColor& button) {
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, QColor("#7F7F7F"));
  return p;
}

struct Kind {
  const char* name;
  std::function<void(QStyle&, const QPalette&, QPainter&)> draw;
};

template <class Option>
Option withPalette(const QPalette& palette) {
  Option o;
  o.palette = palette;
  o.rect = QRect(0, 0, 40, 20);
  return o;
}

template <class Option>
std::function<void(QStyle&, const QPalette&, QPainter&)> complexControl(QStyle::ComplexControl control) {
  return [control](QStyle& s, const QPalette& p, QPainter& g) {
    const auto o = withPalette<Option>(p);
    s.drawComplexControl(control, &o, &g);
  };
}

TEST(PaletteSharingStyle, EqualColoursReachTheStyleAsOnePaletteWhateverTheOption) {
  const Kind kinds[] = {
      {"push button face (plain option)",
       [](QStyle& s, const QPalette& p, QPainter& g) {
         const auto o = withPalette<QStyleOption>(p);
         s.drawPrimitive(QStyle::PE_PanelButtonCommand, &o, &g);
       }},
      {"push button",
       [](QStyle& s, const QPalette& p, QPainter& g) {
         const auto o = withPalette<QStyleOptionButton>(p);
         s.drawControl(QStyle::CE_PushButton, &o, &g);
       }},
      {"slider", complexControl<QStyleOptionSlider>(QStyle::CC_Slider)},
      {"spin box", complexControl<QStyleOptionSpinBox>(QStyle::CC_SpinBox)},
      {"combo box", complexControl<QStyleOptionComboBox>(QStyle::CC_ComboBox)},
      {"tool button", complexControl<QStyleOptionToolButton>(QStyle::CC_ToolButton)},
  };
  Rig rig;
  auto& seen = rig.seen;
  auto& style = rig.style;
  auto& painter = rig.painter;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const QPalette first = madePalette(Qt::red);
    QPalette again = madePalette(Qt::red);
    again.setCurrentColorGroup(QPalette::Inactive);
    const QPalette other = madePalette(Qt::blue);
    ASSERT_NE(first.cacheKey(), again.cacheKey());
    seen.clear();
    kind.draw(style, first, painter);
    kind.draw(style, again, painter);
    kind.draw(style, other, painter);
    kind.draw(style, madePalette(Qt::blue), painter);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].key, seen[0].key) << "the same colours came as a palette of another key";
    EXPECT_EQ(seen[1].group, QPalette::Inactive) << "the option's current colour group was lost";
    EXPECT_EQ(seen[0].button, QColor(Qt::red));
    EXPECT_NE(seen[2].key, seen[0].key) << "other colours came as the first palette";
    EXPECT_EQ(seen[2].button, QColor(Qt::blue));
    EXPECT_EQ(seen[3].key, seen[2].key);
  }
}

TEST(PaletteSharingStyle, PastTheKeptSetsFurtherColoursKeepTheirOwnPalette) {
  Rig rig;
  auto& seen = rig.seen;
  auto& style = rig.style;
  auto& painter = rig.painter;
  auto draw = [&](const QPalette& p) {
    const auto o = withPalette<QStyleOptionSlider>(p);
    style.drawComplexControl(QStyle::CC_Slider, &o, &painter);
    return seen.back();
  };
  const int sets = widgettunables::kSharedPalettesKept + 5;
  for (int i = 0; i < sets; ++i) draw(madePalette(QColor::fromRgb(i, 0, 0)));
  // Each set drawn again, from another palette of its colours, after more
  // keys than the style remembers: kept sets come as their first palette,
  // the rest as they are, every one in its own colours.
  for (int round = 0; round * sets < 2 * widgettunables::kPaletteKeysRemembered; ++round) {
    for (int i = 0; i < sets; ++i) {
      const QPalette p = madePalette(QColor::fromRgb(i, 0, 0));
      const RecordingStyle::Seen s = draw(p);
      ASSERT_EQ(s.button, QColor::fromRgb(i, 0, 0)) << "set " << i << ", round " << round;
      if (i >= widgettunables::kSharedPalettesKept) ASSERT_EQ(s.key, p.cacheKey()) << "set " << i;
      else ASSERT_NE(s.key, p.cacheKey()) << "set " << i << ", round " << round << ": not shared";
    }
  }
}

// Widgets coloured by style sheets, drawn by the desktop's style alone and
// through the sharing, which has seen their colours on other widgets before.
TEST(PaletteSharingStyle, WidgetsLookAsWithTheDesktopStyleAlone) {
  std::unique_ptr<QStyle> alone(QStyleFactory::create("Fusion"));
  ASSERT_TRUE(alone);
  PaletteSharingStyle sharing(QStyleFactory::create("Fusion"));
  const QString sheet = "color: #7F7F7F; font-size: 18px; background-color: transparent;";
  const std::function<QWidget*()> makers[] = {
      [] { return new QPushButton("Alarm"); },
      [] {
        auto* s = new QSlider(Qt::Horizontal);
        s->setRange(0, 100);
        s->setValue(40);
        return s;
      },
      [] { return new QSpinBox; },
      [] {
        auto* c = new QComboBox;
        c->addItem("All");
        return c;
      },
      [] {
        auto* t = new QToolButton;
        t->setText("<");
        return t;
      },
  };
  auto shot = [&](const std::function<QWidget*()>& make, QStyle* style, bool enabled) {
    std::unique_ptr<QWidget> w(make());
    w->setStyle(style);
    w->setStyleSheet(sheet);
    w->setEnabled(enabled);
    w->resize(160, 40);
    return w->grab().toImage();
  };
  for (const auto& make : makers) {
    for (bool enabled : {true, false}) {
      // The sharing sees these colours first on another widget.
      shot(make, &sharing, enabled);
      const QImage want = shot(make, alone.get(), enabled);
      const QImage got = shot(make, &sharing, enabled);
      std::unique_ptr<QWidget> named(make());
      EXPECT_EQ(got, want) << named->metaObject()->className() << (enabled ? " enabled" : " disabled");
    }
  }
}

}  // namespace
