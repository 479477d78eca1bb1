// With no Secret Service reachable, nothing may fall back to a plain file:
// saving fails, loading fails, and no value is written anywhere.
#include <gtest/gtest.h>

#include "QtTestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include "core/QIVKeyChain.h"
#include "core/UserProfile.h"

namespace {


TEST(KeychainUnavailableTest, SaveAndLoadFailWithoutWritingAnyFile) {
  // Stops the test unless the bus address points nowhere; otherwise the calls below could reach a
  // real keyring.
  ASSERT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/qiv-bus");
  qivtest::MessageCapture capture;
  UserProfile::setRefreshToken("plain-secret-token");
  UserProfile::setNickName("n");
  EXPECT_FALSE(UserProfile::save());
  // The name changes between save and load, so a load that restored anything would bring back "n".
  UserProfile::setNickName("kept");
  EXPECT_FALSE(UserProfile::load());
  EXPECT_EQ(UserProfile::nickName(), "kept");
  capture.stop();

  bool storing = false, restoring = false;
  for (const QString& m : capture.messages()) {
    storing |= m.startsWith("Storing failed: ");
    restoring |= m.startsWith("Restoring failed: ");
    EXPECT_FALSE(m.contains("plain-secret-token"));
  }
  EXPECT_TRUE(storing) << capture.messages().join("\n").toStdString();
  EXPECT_TRUE(restoring);

  // Hidden entries are included because settings and data usually lie in dot folders under the
  // home directory. A file that cannot be opened fails the test instead of being passed over.
  QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("plain-secret-token")) << f.fileName().toStdString();
  }
}

}  // namespace
