/*
 * Loads deployment settings from JSON, applies them, and checks what becomes visible through
 * Deployment, the process-wide TLS defaults and qx::Setting. The order matters: load fills the
 * values, and the CA is looked for only after apply.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSslConfiguration>

#include "CloudFixture.h"
#include "common/SdkSettings.h"
#include "core/Deployment.h"

namespace {

TEST(DeploymentTest, ValuesCaBundleAndSdkSettings) {
  qivtest::TempDir dir;
  // A missing or broken file leaves every value empty.
  EXPECT_FALSE(Deployment::load(QString::fromStdString(dir.file("missing.json"))));
  EXPECT_EQ(Deployment::value("app_key"), "");
  qivtest::writeFile(dir.file("broken.json"), "{ nope");
  EXPECT_FALSE(Deployment::load(QString::fromStdString(dir.file("broken.json"))));

  // A throw-away CA made by the cloud runner.
  qivtest::CloudFixture cloud({{"vendor_gateway"}});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  const std::string json = "{\"app_key\": \"12345678\", \"ca_bundle\": \"" + cloud.caFile() +
                           "\", \"sdk\": {\"iot.host.test\": \"127.0.0.1:1\", \"ignored\": 5}}";
  qivtest::writeFile(dir.file("d.json"), json);
  ASSERT_TRUE(Deployment::load(QString::fromStdString(dir.file("d.json"))));
  EXPECT_EQ(Deployment::value("app_key"), "12345678");
  // Counted before apply, so the check proves that the bundle adds one certificate to the existing
  // ones instead of replacing them.
  const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
  Deployment::apply();
  const auto cas = QSslConfiguration::defaultConfiguration().caCertificates();
  EXPECT_EQ(cas.size(), before + 1);
  EXPECT_TRUE(cas.last().subjectInfo(QSslCertificate::CommonName).value(0).startsWith("qivora test CA "));
  EXPECT_EQ(qx::Setting("iot.host.test"), "127.0.0.1:1");
  EXPECT_EQ(qx::Setting("ca_bundle"), cloud.caFile());
  // The entry is the number 5, not a string, so the lookup falls back to the caller's default,
  // "none".
  EXPECT_EQ(qx::Setting("ignored", "none"), "none");
}

}  // namespace
