#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include "QIVWidgets/Util.h"
#include "TestEnv.h"

namespace {

TEST(UtilTest, StyleSheetIsAppendedAsUtf8AndMissingFileChangesNothing) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  app->setStyleSheet("QLabel { color: red; }");
  qivtest::TempDir dir;
  const std::string css = "QPushButton { font-family: \"Ünïcode\"; }";
  ASSERT_TRUE(qivtest::writeFile(dir.file("a.css"), css));
  Util::loadCssStyle(QString::fromStdString(dir.file("a.css")), app);
  EXPECT_EQ(app->styleSheet(), QString("QLabel { color: red; }") + QString::fromUtf8(css.c_str()));
  Util::loadCssStyle(QString::fromStdString(dir.file("missing.css")), app);
  EXPECT_EQ(app->styleSheet(), QString("QLabel { color: red; }") + QString::fromUtf8(css.c_str()));
  app->setStyleSheet(QString());
}

}  // namespace
