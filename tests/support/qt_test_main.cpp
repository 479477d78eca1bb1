// main() of Qt test programs: a QApplication exists before any test runs.
#include <gtest/gtest.h>

#include <QApplication>

#include "QtTestEnv.h"

int main(int argc, char** argv) {
  qivtest::prepareQtTestEnvironment();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName("QIVORACamera");
  QCoreApplication::setOrganizationName("qivora");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
