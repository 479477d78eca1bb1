/*
 * Checks the signing of statistics items against a digest made by the md5sum command, so the
 * expected value does not come from the code under test, and checks the form of the device id and
 * the key.
 */
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>

#include "TestEnv.h"
#include "cloud/QIVStat.h"
#include "core/Deployment.h"

namespace {

std::string md5sum(const std::string& text) {
  qivtest::TempDir dir;
  qivtest::writeFile(dir.file("t"), text);
  std::string out;
  EXPECT_EQ(qivtest::runCommand("md5sum " + dir.file("t"), &out), 0);
  // The command prints the 32 hex digits first and the file name after them.
  return out.substr(0, 32);
}

TEST(StatTest, SignsTheItemsInNameOrderWithTheSalt) {
  Deployment::setForTest(QJsonObject{{"stat_salt", "s@lt-of-33-printable-characters!!"}});
  QMap<QString, QString> params{{"app_key", "1234567890123"}, {"app_id", "1234567890123456789"},
                                {"version", ""}, {"Zeta", "z"}, {"stat_value", ""}};
  QIVStat::sign(params);
  // Upper-case letters sort before lower-case ones; "app_id" before "app_key".
  const std::string expected =
      md5sum("Zetazapp_id1234567890123456789app_key1234567890123stat_valueversions@lt-of-33-printable-characters!!");
  EXPECT_EQ(params.value("sign").toStdString(), expected);
  // The five items given and the added "sign".
  EXPECT_EQ(params.size(), 6);
  Deployment::setForTest(QJsonObject());
}

TEST(StatTest, DeviceIdAndKeyForms) {
  const QString id = QIVStat::getDeviceId();
  EXPECT_TRUE(id == "mac_not_found" || QRegularExpression("^([0-9a-f]{2})+$").match(id).hasMatch()) << id.toStdString();
  // A second call has to give the same id.
  EXPECT_EQ(QIVStat::getDeviceId(), id);
  const QString key = QIVStat::getEncryptionKey();
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(key).hasMatch()) << key.toStdString();
}

}  // namespace
