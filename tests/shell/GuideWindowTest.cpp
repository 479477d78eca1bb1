// The first-run guide: callouts from a manifest over a covered window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "QtTestEnv.h"
#include "Screenshot.h"
#include "shell/GuideWidget.h"
#include "shell/GuideWindow.h"

namespace {

// Stands for the main window: the controls the manifests point at.
struct Covered : QWidget {
  // The object names are the targets that the manifests refer to, so renaming one makes its
  // callout disappear. Some controls are children of the top bar, so a target may be nested below
  // the window.
  Covered() {
    setObjectName("covered_window_");
    resize(1000, 640);
    setStyleSheet("background:#f0f0f0;");
    auto* bar = new QWidget(this);
    bar->setObjectName("left_bar_");
    bar->setGeometry(0, 120, 220, 500);
    bar->setStyleSheet("background:#2b2b2b;");
    auto* top = new QWidget(this);
    top->setGeometry(0, 0, 1000, 88);
    top->setStyleSheet("background:#333333;");
    auto* mode = new QPushButton("4", top);
    mode->setObjectName("page_mode_cbx_");
    mode->setGeometry(600, 44, 60, 30);
    auto* zoom = new QPushButton("[ ]", top);
    zoom->setObjectName("QPushButtonZoom");
    zoom->setGeometry(700, 44, 40, 30);
    auto* user = new QLabel("user@example.test", top);
    user->setObjectName("user_name_");
    user->setStyleSheet("color:white;");
    user->setGeometry(820, 44, 160, 30);
  }
};

// Builds one manifest guide of fixed size 200 x 100, on which the position and pixel checks rely.
// Placement 0 stands the callout above its target with the arrow at the bottom edge.
QJsonObject entry(const QString& title, const QString& target, int placement = 0, int offsetX = 0,
                  const QString& background = "rgb(255,102,0)") {
  return QJsonObject{{"id", 1},
                     {"width", 200},
                     {"height", 100},
                     {"title", title},
                     {"content", "text of " + title},
                     {"background", background},
                     {"placement", placement},
                     {"placementTarget", target},
                     {"placementTargetOffsetX", offsetX},
                     {"placementTargetOffsetY", 0}};
}

// The file is closed when f goes out of scope, so the manifest is complete on disk once the path
// is returned. It lasts as long as the temporary folder.
QString writeManifest(const QTemporaryDir& dir, const QJsonArray& guides, const QString& name = "m.json") {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QJsonDocument(QJsonObject{{"version", 3}, {"guides", guides}}).toJson());
  return path;
}

// Lists the callouts in the order they were created, oldest first.
QStringList titles(const GuideWindow& g) {
  QStringList out;
  for (GuideWidget* w : g.callouts()) out << w->definition().title;
  return out;
}

// deleteLater() needs a return to the event loop; processEvents() alone
// never runs it.
bool deletedSoon(const QPointer<QObject>& o) {
  return qivtest::waitUntil(
      [&] {
        // A null receiver means deferred deletes for all objects are carried out. The QPointer
        // turns null by itself once its object is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return o.isNull();
      },
      2000);
}

QImage render(GuideWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32);
  // The transparent fill matters: pixels the callout does not paint keep alpha 0, which the arrow
  // test uses to tell the shape from its surroundings.
  img.fill(Qt::transparent);
  w->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  return img;
}

// The covered window is shown and exposed before each test because callouts are placed by its
// global coordinates.
class GuideWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    covered.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&covered, qivtest::giveUpMs()));
  }
  Covered covered;
  QTemporaryDir dir;
};

TEST_F(GuideWindowTest, LeftClicksRemoveCalloutsNewestFirstThenTheOverlayGoes) {
  const QString path = writeManifest(dir, {entry("one", "left_bar_"), entry("two", "page_mode_cbx_"),
                                           entry("three", "QPushButtonZoom")});
  // Allocated on the heap because the overlay deletes itself after the last click; the QPointer
  // lets the test see that happen.
  QPointer<GuideWindow> g = new GuideWindow(nullptr);
  g->show();
  // The covered window has to be set before runGuide(), which looks up each target name in it.
  g->setGuidableWidget(&covered);
  g->runGuide(path);
  EXPECT_EQ(g->manifestVersion(), 3);
  EXPECT_EQ(g->size(), covered.size());
  EXPECT_DOUBLE_EQ(g->windowOpacity(), 0.4);
  ASSERT_EQ(titles(*g), QStringList({"one", "two", "three"}));
  for (GuideWidget* w : g->callouts()) EXPECT_TRUE(w->isVisible());

  // Only the left button advances the guide, so all three callouts must survive these clicks.
  QTest::mouseClick(g, Qt::RightButton);
  QTest::mouseClick(g, Qt::MiddleButton);
  EXPECT_EQ(g->callouts().size(), 3);

  // Taken before the click, since the list no longer holds the callout afterwards and its deletion
  // could not be followed.
  QPointer<GuideWidget> third = g->callouts().last();
  QTest::mouseClick(g, Qt::LeftButton);
  EXPECT_EQ(titles(*g), QStringList({"one", "two"}));
  EXPECT_TRUE(deletedSoon(third.data()));
  QTest::mouseClick(g, Qt::LeftButton);
  EXPECT_EQ(titles(*g), QStringList({"one"}));
  EXPECT_TRUE(g->isVisible());
  // Removing the last callout also ends the overlay; no further click is needed.
  QTest::mouseClick(g, Qt::LeftButton);
  EXPECT_TRUE(deletedSoon(g.data()));
}

TEST_F(GuideWindowTest, ArrowTipStaysOverTheTargetWhatEverTheOffset) {
  const QString path = writeManifest(dir, {entry("shifted", "page_mode_cbx_", 0, 20)});
  GuideWindow g(nullptr);
  g.setGuidableWidget(&covered);
  g.runGuide(path);
  ASSERT_EQ(g.callouts().size(), 1);
  GuideWidget* w = g.callouts().first();
  QWidget* target = covered.findChild<QWidget*>("page_mode_cbx_");
  const QPoint top = target->mapToGlobal(QPoint(target->width() / 2, 0));
  // The 200 wide callout is centred on the target, 100 to each side, then moved 20 to the right.
  // Its bottom edge touches the target's top.
  EXPECT_EQ(w->pos(), QPoint(top.x() - 100 + 20, top.y() - 100));

  const QImage img = render(w);
  const QRgb orange = qRgb(255, 102, 0);
  // The arrow moves against the offset: at 80 in the callout it lands on 100 - 20 + 80 = 100
  // pixels from the unshifted left edge, which is the target's middle.
  const int tip = 100 - 20;  // in the callout, over the target's middle
  // Forcing the alpha bits to full compares only the colour. Row 97 lies in the bottom 8 rows,
  // below the 92 high box, where only the arrow is painted.
  EXPECT_EQ(img.pixel(tip, 97) | 0xff000000, orange);
  EXPECT_EQ(qAlpha(img.pixel(100, 97)), 0);  // where the tip would be without the offset
  EXPECT_EQ(w->pos().x() + tip, top.x());
  EXPECT_EQ(img.pixel(5, 50) | 0xff000000, orange);  // the box
  EXPECT_EQ(qAlpha(img.pixel(5, 96)), 0);             // below the box, beside the arrow
}

TEST_F(GuideWindowTest, PlacementsAndColours) {
  GuideDefinition d;
  d.width = 200;
  d.height = 100;
  d.target = covered.findChild<QWidget*>("left_bar_");
  GuideWidget w(nullptr, d);
  // Each placement takes 8 pixels off one side of the 200 x 100 callout: the bottom, top, right
  // and left in turn.
  EXPECT_EQ(w.createRectangle(PlacementBelowArrow), QRect(0, 0, 200, 92));
  EXPECT_EQ(w.createRectangle(PlacementTop), QRect(0, 8, 200, 92));
  EXPECT_EQ(w.createRectangle(PlacementLeft), QRect(0, 0, 192, 100));
  EXPECT_EQ(w.createRectangle(PlacementRight), QRect(8, 0, 192, 100));
  // A value outside the known placements gives an empty rectangle, so a bad number cannot produce
  // a box.
  EXPECT_TRUE(w.createRectangle(static_cast<Placement>(7)).isEmpty());
  EXPECT_EQ(w.createPolygon(PlacementBelowArrow).size(), 3);
  // Only PlacementBelowArrow has an arrow, a triangle of three points; the others give an empty
  // polygon.
  for (Placement p : {PlacementTop, PlacementLeft, PlacementRight}) EXPECT_TRUE(w.createPolygon(p).isEmpty());

  // A colour needs the lower-case rgb( form and at least three numbers; a fourth is ignored.
  // Everything else here, including the hex form, ends up solid black.
  struct Case {
    QString text;
    QColor colour;
  } cases[] = {{"rgb(255,102,0)", QColor(255, 102, 0)}, {"#ff6600", Qt::black},     {"rgb(1,2)", Qt::black},
               {"rgb(", Qt::black},                    {"RGB(255,0,0)", Qt::black}, {"rgb(1,2,3,4)", QColor(1, 2, 3)},
               {"rgb(a,b,c)", Qt::black}};
  for (Case& c : cases) {
    const QBrush b = GuideWidget::createBrush(c.text);
    EXPECT_EQ(b.color(), c.colour) << qPrintable(c.text);
    EXPECT_EQ(b.style(), Qt::SolidPattern);
  }
}

// A guide whose target is unknown or unnamed is left out and the rest still run. The unknown name
// appears in the log so the manifest entry can be found.
TEST_F(GuideWindowTest, MissingTargetsAndShortColoursDoNotBreakTheGuide) {
  const QString path = writeManifest(dir, {entry("ghost", "no_such_control_"), entry("short", "left_bar_", 0, 0, "rgb(1,2)"),
                                           entry("nameless", "")});
  GuideWindow g(nullptr);
  g.setGuidableWidget(&covered);
  qivtest::MessageCapture log;
  g.runGuide(path);
  log.stop();
  ASSERT_EQ(titles(g), QStringList({"short"}));
  EXPECT_TRUE(log.joined().contains("no_such_control_")) << qPrintable(log.joined());
  const QImage img = render(g.callouts().first());
  // The two-number colour falls back to black, so the callout is still drawn.
  EXPECT_EQ(img.pixel(5, 50) | 0xff000000, qRgb(0, 0, 0));
}

TEST_F(GuideWindowTest, AnUnreadableManifestLeavesOnlyTheOverlayForOneClick) {
  QFile bad(dir.filePath("bad.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{not json");
  // Closing flushes the text, so runGuide() reads the broken content and not an empty file.
  bad.close();
  QPointer<GuideWindow> g = new GuideWindow(nullptr);
  g->show();
  g->setGuidableWidget(&covered);
  qivtest::MessageCapture log;
  g->runGuide(bad.fileName());
  log.stop();
  EXPECT_TRUE(log.messages().contains("guide manifest is empty"));
  EXPECT_TRUE(g->callouts().isEmpty());
  // With no callouts to remove, the first left click already deletes the overlay, so a broken
  // manifest cannot leave the window covered for good.
  QTest::mouseClick(g, Qt::LeftButton);
  EXPECT_TRUE(deletedSoon(g.data()));
}

// The manifests that ship with the program, over a stand-in window, for a
// person to look at.
TEST_F(GuideWindowTest, ShippedManifestsScreenshots) {
  QImage shots[2];
  for (const char* lang : {"en", "cn"}) {
    // Needs QIV_SOURCE_DIR to be set to the source folder. If it is not, the path is wrong and the
    // callout count below fails.
    const QString path = qEnvironmentVariable("QIV_SOURCE_DIR") + QString("/shell/guides/guides_%1.json").arg(lang);
    GuideWindow g(nullptr);
    g.setGuidableWidget(&covered);
    g.runGuide(path);
    ASSERT_GE(g.callouts().size(), 2) << lang;
    ASSERT_LE(g.callouts().size(), 4) << lang;
    // Room above the window shows callouts that would stand off it.
    QPixmap shot(covered.width(), covered.height() + 150);
    // A new QPixmap has undefined content, so the strip above the window has to be filled.
    shot.fill(Qt::white);
    QImage dimmed;
    {
      QPainter p(&shot);
      p.translate(0, 150);
      p.drawPixmap(0, 0, covered.grab());
      // Alpha 102 is 0.4 * 255, the same dimming as the overlay's window opacity.
      p.fillRect(covered.rect(), QColor(0, 0, 0, 102));
    }
    // Copied before any callout is drawn, as the baseline for the comparison below. The painter's
    // block has ended by now, so the pixmap is free to be read and painted again.
    dimmed = shot.toImage();
    {
      QPainter p(&shot);
      p.translate(0, 150);
      for (GuideWidget* w : g.callouts()) {
        // Callout positions are global, so they are mapped into the covered window. The painter's
        // translation then adds the 150 pixel strip.
        const QPoint at = covered.mapFromGlobal(w->pos());
        p.drawImage(at, render(w));
      }
    }
    EXPECT_TRUE(qivtest::saveScreenshot(shot.toImage(), QString("guide_%1").arg(lang)));
    // Each callout drawn where it stands, over the dimmed window.
    const QImage img = shot.toImage();
    for (GuideWidget* w : g.callouts()) {
      // No painter translates here, so the 150 pixels are added by hand to reach the same place in
      // the image.
      const QRect area(covered.mapFromGlobal(w->pos()) + QPoint(0, 150), w->size());
      EXPECT_TRUE(qivtest::notUniform(img, area)) << lang;
      EXPECT_TRUE(qivtest::differIn(img, dimmed, area)) << lang << ": a callout is not seen";
    }
    // The comparison serves as the index: English goes to 1 and the other language to 0.
    shots[QString(lang) == "en"] = img;
  }
  // The callouts' texts are the language's own.
  EXPECT_TRUE(qivtest::differIn(shots[0], shots[1]));
}

}  // namespace
