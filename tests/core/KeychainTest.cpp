// Runs against the real Secret Service of the session (scripts/test starts
// an unlocked throw-away gnome-keyring under dbus-run-session).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdlib>

#include "KeychainIsolation.h"
#include "core/QIVKeyChain.h"
#include "core/UserProfile.h"

namespace {

// Global because a Qt message handler is a plain function and cannot carry a pointer to the
// fixture.
QStringList g_messages;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& msg) { g_messages << msg; }

// Gives every test an empty keychain item, an empty profile in memory and a captured log. The
// profile is reached through static calls and outlives a test, so without the reset one test's
// values would show up in the next.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves SetUp and the test body out, but TearDown still runs.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run under scripts/with-test-keyring)";
    // The service of this test process only (set for the whole run).
    ASSERT_EQ(QIVKeyChain::serviceName(), qivtest::keychainServiceForTest());
    // Leftover items are deleted before the handler is installed, so whatever these calls log does
    // not count as a message of the test.
    QIVKeyChain::deleteValue("account");
    QIVKeyChain::deleteValue("flag");
    g_messages.clear();
    previous_ = qInstallMessageHandler(captureMessages);
    setAll("", "", "", "", "", "", QByteArray());
  }
  void TearDown() override {
    // When SetUp stopped before installing the handler, previous_ is null and there is nothing to
    // put back. Otherwise the handler is restored first, so the deletions below are no longer
    // captured.
    if (previous_ || !g_messages.isEmpty()) qInstallMessageHandler(previous_);
    QIVKeyChain::deleteValue("account");
    QIVKeyChain::deleteValue("flag");
  }
  static void setAll(const QString& token, const QString& identity, const QString& tokenQiv, const QString& service,
                     const QString& uid, const QString& name, const QByteArray& icon) {
    UserProfile::setRefreshToken(token);
    UserProfile::setIdentityId(identity);
    UserProfile::setRefreshTokenQiv(tokenQiv);
    UserProfile::setServiceToken(service);
    UserProfile::setUserId(uid);
    UserProfile::setNickName(name);
    UserProfile::setUserIcon(icon);
  }
  // Writes the item directly, without UserProfile::save(), so a test can store forms that save()
  // does not produce. A failed ASSERT in here leaves only this helper; the calling test is marked
  // failed but runs on.
  static void storeRaw(const QByteArray& data) { ASSERT_TRUE(QIVKeyChain::setBinaryValue("account", data)); }
  static int countStartingWith(const QString& prefix) {
    int n = 0;
    for (const QString& m : g_messages) n += m.startsWith(prefix) ? 1 : 0;
    return n;
  }
  static bool logMentions(const QString& text) {
    for (const QString& m : g_messages)
      if (m.contains(text)) return true;
    return false;
  }

  QtMessageHandler previous_ = nullptr;
};

TEST_F(KeychainTest, ServiceNameOfTheProgram) {
  // Looked at and put back at once: no keychain call runs under the
  // program's own name, whose items belong to the user.
  const QString own = QIVKeyChain::serviceName();
  // A null name selects the built-in one, as the comparison with "qivora.camera" shows.
  QIVKeyChain::setServiceNameForTest(QString());
  const QString program = QIVKeyChain::serviceName();
  QIVKeyChain::setServiceNameForTest(own);
  EXPECT_EQ(program, "qivora.camera");
  EXPECT_EQ(QIVKeyChain::serviceName(), own);
  // The process id in the name keeps test runs going on side by side out of each other's items.
  EXPECT_EQ(own, QString("qivora.camera.test.%1").arg(getpid()));
}

TEST_F(KeychainTest, FirstStartFindsNothingAndLogsOneWarning) {
  // Drops anything logged during SetUp, so the count below covers load() alone.
  g_messages.clear();
  EXPECT_FALSE(UserProfile::load());
  EXPECT_EQ(countStartingWith("Restoring failed: "), 1) << g_messages.join("\n").toStdString();
  EXPECT_TRUE(UserProfile::refreshToken().isEmpty());
  EXPECT_TRUE(UserProfile::nickName().isEmpty());
  EXPECT_TRUE(UserProfile::userIcon().isEmpty());
}

TEST_F(KeychainTest, SaveLoadRoundTripKeepsIconBytesWithNulsAndNeverLogsValues) {
  // The length is given because the bytes contain NULs: without it the array would end after
  // "\x89PNG".
  const QByteArray icon("\x89PNG\0\0\0\rIHDR\0\xff\0", 15);
  setAll("rt-secret-1", "id-2", "qiv-secret-3", "svc-secret-4", "uid-5", QString::fromUtf8("名字 6"), icon);
  ASSERT_TRUE(UserProfile::save());

  // The stored text is the indented JSON object with exactly the seven members.
  const QByteArray raw = QIVKeyChain::getBinaryValue("account");
  EXPECT_TRUE(raw.contains("\n    \"")) << raw.toStdString();
  const QJsonObject o = QJsonDocument::fromJson(raw).object();
  // QJsonObject returns its keys sorted, so this list is alphabetical, not in the order written.
  // "serveicetoken" is the key as stored; spelling it differently in the code would no longer
  // match existing items.
  EXPECT_EQ(o.keys(), (QStringList{"identity", "name", "serveicetoken", "token", "tokenQiv", "uid", "user_icon"}));
  EXPECT_EQ(o["user_icon"].toString(), QString::fromLatin1(icon.toBase64()));

  // Memory is emptied between save and load, so the values checked below can only come from the
  // stored item.
  setAll("", "", "", "", "", "", QByteArray());
  ASSERT_TRUE(UserProfile::load());
  EXPECT_EQ(UserProfile::refreshToken(), "rt-secret-1");
  EXPECT_EQ(UserProfile::identityId(), "id-2");
  EXPECT_EQ(UserProfile::refreshTokenQiv(), "qiv-secret-3");
  EXPECT_EQ(UserProfile::serviceToken(), "svc-secret-4");
  EXPECT_EQ(UserProfile::userId(), "uid-5");
  EXPECT_EQ(UserProfile::nickName(), QString::fromUtf8("名字 6"));
  EXPECT_EQ(UserProfile::userIcon(), icon);
  // The captured log covers both the save and the load, so a token printed by either one fails
  // here.
  for (const char* secret : {"rt-secret-1", "qiv-secret-3", "svc-secret-4"}) EXPECT_FALSE(logMentions(secret));
}

TEST_F(KeychainTest, EmptyAccountLoadsAndExtraMembersOrOrderDoNotMatter) {
  ASSERT_TRUE(UserProfile::save());
  // An item whose seven members are all empty strings still loads: a member has to be present as a
  // string, not filled.
  EXPECT_TRUE(UserProfile::load());
  EXPECT_TRUE(UserProfile::userIcon().isEmpty());

  // "AAE=" is base64 for the two bytes 00 01, so the icon also shows that a leading NUL survives
  // decoding.
  storeRaw(R"({"user_icon":"AAE=","extra":5,"uid":"u","serveicetoken":"s","tokenQiv":"q",
               "identity":"i","token":"t","name":"n"})");
  ASSERT_TRUE(UserProfile::load());
  EXPECT_EQ(UserProfile::userIcon(), QByteArray("\0\1", 2));
  EXPECT_EQ(UserProfile::serviceToken(), "s");
}

TEST_F(KeychainTest, PartialAndMalformedItems) {
  // load() takes members one after another and does not roll back. It stops at the first one that
  // is missing or of the wrong type, so a false result can leave the profile partly updated.
  // Distinct old values (t0, u0 and so on) show how far it got.
  setAll("t0", "i0", "q0", "s0", "u0", "n0", "c0");
  // "uid" is a number: the name is taken, the rest stays.
  storeRaw(R"({"name":"n1","uid":7,"token":"t1","identity":"i1","tokenQiv":"q1","serveicetoken":"s1","user_icon":""})");
  EXPECT_FALSE(UserProfile::load());
  EXPECT_EQ(UserProfile::nickName(), "n1");
  EXPECT_EQ(UserProfile::userId(), "u0");
  EXPECT_EQ(UserProfile::refreshToken(), "t0");
  EXPECT_EQ(UserProfile::userIcon(), QByteArray("c0"));

  // Missing icon: all six strings taken, icon unchanged.
  storeRaw(R"({"name":"n2","uid":"u2","token":"t2","identity":"i2","tokenQiv":"q2","serveicetoken":"s2"})");
  // The icon is read last: all strings are already replaced when its absence makes the call fail.
  EXPECT_FALSE(UserProfile::load());
  EXPECT_EQ(UserProfile::serviceToken(), "s2");
  EXPECT_EQ(UserProfile::userIcon(), QByteArray("c0"));

  g_messages.clear();
  // Text that is not JSON, an array instead of an object, and a null in the first member read:
  // each fails before anything is taken, so the name stays "n2" from the load above. The item
  // itself was readable, so no "Restoring failed: " line is expected; that prefix appears when the
  // item cannot be fetched.
  for (const char* bad : {"not json", "[\"name\"]", "{\"name\": null}"}) {
    storeRaw(bad);
    EXPECT_FALSE(UserProfile::load()) << bad;
  }
  EXPECT_EQ(UserProfile::nickName(), "n2");
  EXPECT_EQ(countStartingWith("Restoring failed: "), 0);
}

TEST_F(KeychainTest, ClearDeletesTheItemButKeepsMemory) {
  setAll("t", "i", "q", "s", "u", "n", "icon");
  ASSERT_TRUE(UserProfile::save());
  UserProfile::clear();
  EXPECT_EQ(UserProfile::refreshToken(), "t");
  EXPECT_EQ(UserProfile::userIcon(), QByteArray("icon"));
  // Memory still holds the profile, so the failure shows that the stored item is gone.
  EXPECT_FALSE(UserProfile::load());
}

TEST_F(KeychainTest, TextBooleanAndIntegerValues) {
  // With no item stored, each getter returns the fallback it was given.
  EXPECT_TRUE(QIVKeyChain::getBooleanValue("flag", true));
  EXPECT_FALSE(QIVKeyChain::getBooleanValue("flag", false));
  EXPECT_EQ(QIVKeyChain::getIntValue("flag", 42), 42);
  EXPECT_EQ(QIVKeyChain::getValue("flag", "fb"), "fb");

  struct Row {
    const char* stored;
    bool asBool;
    int asInt;
  };
  // The fallback is for a missing item, not for one that does not parse. "TRUE" reads as false
  // although the fallback is true, since only the exact text "true" counts, and "12ab" reads as 0,
  // not 99.
  for (const Row& r : {Row{"true", true, 0}, Row{"TRUE", false, 0}, Row{"12", false, 12}, Row{"12ab", false, 0},
                       Row{"-3", false, -3}}) {
    ASSERT_TRUE(QIVKeyChain::setValue("flag", r.stored));
    EXPECT_EQ(QIVKeyChain::getBooleanValue("flag", true), r.asBool) << r.stored;
    EXPECT_EQ(QIVKeyChain::getIntValue("flag", 99), r.asInt) << r.stored;
  }
  ASSERT_TRUE(QIVKeyChain::setBooleanValue("flag", false));
  // Booleans are kept as text, so the plain getter sees the word.
  EXPECT_EQ(QIVKeyChain::getValue("flag", ""), "false");
  ASSERT_TRUE(QIVKeyChain::setIntValue("flag", 7));
  EXPECT_EQ(QIVKeyChain::getIntValue("flag", 0), 7);
}

TEST_F(KeychainTest, OlderAccountFormIsNotFoundInTheCurrentItem) {
  setAll("t", "i", "q", "s", "u", "n", QByteArray());
  ASSERT_TRUE(UserProfile::save());
  // The current item stores its token under "token", while this older reader wants "refresh_token"
  // and so returns false. The name and uid are nevertheless available afterwards, so a caller has
  // to go by the return value.
  EXPECT_FALSE(QIVKeyChain::loadCachedAccount());
  EXPECT_EQ(QIVKeyChain::nickName(), "n");
  EXPECT_EQ(QIVKeyChain::userId(), "u");
  storeRaw(R"({"name":"n2","uid":"u2","refresh_token":"r2","user_icon":""})");
  EXPECT_TRUE(QIVKeyChain::loadCachedAccount());
  EXPECT_EQ(QIVKeyChain::refreshToken(), "r2");
  // The older form has no identity, and the "i" set in the profile above does not show through
  // here.
  EXPECT_TRUE(QIVKeyChain::identityId().isEmpty());
}

}  // namespace
