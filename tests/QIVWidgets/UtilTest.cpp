/*
 * Checks how style sheet text reaches the application and single widgets, from files and from
 * strings. Each case starts from a known sheet, applies the helper and compares the whole
 * resulting text, so a changed order or a duplicate shows up. Style files are written to temporary
 * directories, and a path that does not exist must leave the sheet as it was.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QWidget>

#include "QIVWidgets/QIVWidget.h"
#include "QIVWidgets/Util.h"
#include "TestEnv.h"

namespace {

TEST(UtilTest, StyleSheetIsAppendedAsUtf8AndMissingFileChangesNothing) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  app->setStyleSheet("QLabel { color: red; }");
  qivtest::TempDir dir;
  // The accented letters make the encoding visible: read as Latin-1, each would turn into two
  // characters and the comparison would fail.
  const std::string css = "QPushButton { font-family: \"Ünïcode\"; }";
  ASSERT_TRUE(qivtest::writeFile(dir.file("a.css"), css));
  Util::loadCssStyle(QString::fromStdString(dir.file("a.css")), app);
  EXPECT_EQ(app->styleSheet(), QString("QLabel { color: red; }") + QString::fromUtf8(css.c_str()));
  Util::loadCssStyle(QString::fromStdString(dir.file("missing.css")), app);
  EXPECT_EQ(app->styleSheet(), QString("QLabel { color: red; }") + QString::fromUtf8(css.c_str()));
  // The application's sheet is shared by the whole process, so it is cleared here to keep later
  // tests' widgets unstyled.
  app->setStyleSheet(QString());
}

TEST(UtilTest, WidgetForms) {
  qivtest::TempDir dir;
  ASSERT_TRUE(qivtest::writeFile(dir.file("a.css"), "QLabel{}"));
  const QString path = QString::fromStdString(dir.file("a.css"));
  struct Row {
    const char* name;
    const char* before;
    // A std::function, because some rows capture the local path by reference and others capture
    // nothing.
    std::function<void(QWidget*)> op;
    const char* after;
  };
  const Row rows[] = {
      {"missing file", "X{}", [&](QWidget* w) { Util::loadCssStyle(path + ".gone", w); }, "X{}"},
      {"append twice", "X{}",
       [&](QWidget* w) {
         // Loading the same file twice appends it twice, whereas addStyle in the rows below skips
         // text that is already present.
         Util::loadCssStyle(path, w);
         Util::loadCssStyle(path, w);
       },
       "X{}QLabel{}QLabel{}"},
      {"add new", "X{}", [](QWidget* w) { Util::addStyle("Y{}", w); }, "X{}Y{}"},
      {"add present", "X{}Y{}", [](QWidget* w) { Util::addStyle("Y{}", w); }, "X{}Y{}"},
      {"add is case-sensitive", "X{}", [](QWidget* w) { Util::addStyle("x{}", w); }, "X{}x{}"},
      {"remove every occurrence", "A;B;A;", [](QWidget* w) { Util::removeStyle("A;", w); }, "B;"},
      {"remove absent", "A;", [](QWidget* w) { Util::removeStyle("C;", w); }, "A;"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new widget for each row, so no style carries over from the previous one.
    QWidget w;
    w.setStyleSheet(r.before);
    r.op(&w);
    EXPECT_EQ(w.styleSheet(), QString(r.after));
  }
}

// Lets a test change the path between loads, since loadCSSFile asks the virtual getCSSUri for it.
class NamedCss : public QIVWidget {
 public:
  QString uri;
  QString getCSSUri() override { return uri; }
};

TEST(QIVWidgetTest, LoadCssFileReplacesAndStopsAtZeroByte) {
  qivtest::TempDir dir;
  // The length is given because a plain literal would end at the zero byte: 8 characters of style,
  // the zero and 4 of junk make 13.
  ASSERT_TRUE(qivtest::writeFile(dir.file("w.css"), std::string("QFrame{}\0junk", 13)));
  NamedCss w;
  w.setStyleSheet("Old{}");
  w.loadCSSFile();  // empty name: unchanged
  EXPECT_EQ(w.styleSheet(), "Old{}");
  w.uri = QString::fromStdString(dir.file("none.css"));
  w.loadCSSFile();
  EXPECT_EQ(w.styleSheet(), "Old{}");
  w.uri = QString::fromStdString(dir.file("w.css"));
  w.loadCSSFile();
  // "Old{}" is gone, so a successful load replaces the sheet where Util::loadCssStyle appends to
  // it.
  EXPECT_EQ(w.styleSheet(), "QFrame{}");
}

}  // namespace
