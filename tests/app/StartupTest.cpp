// Start-up, session restore, sign-in exit and shut-down of the program entry,
// driven in-process with a fake SDK seam, the real keychain and settings, and
// the emulated vendor gateway over HTTPS.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "KeychainIsolation.h"
#include "TestEnv.h"
#include "app/AppMain.h"
#include "core/ClientContext.h"
#include "core/QIVKeyChain.h"
#include "core/QivUserConfig.h"
#include "core/UserProfile.h"

namespace {

// What the fake SDK saw and answers.
struct FakeSdk {
  // Calls are kept in the order they came, so a test can check that "init" is first and "exit"
  // last. Decode strategies and domains have lists of their own and do not appear here.
  std::vector<std::string> calls;
  std::vector<int> decStrategies;
  std::vector<int> domains;
  // The defaults describe a session that opens; a test changes either field to have it refused,
  // but only after resetProcessState(), which replaces the whole struct.
  bool createResult = true;
  int createOutCode = 200;
  std::string seenRefreshToken;
  std::string seenIdentity;
  std::string seenAppKey;
  int signInResult = 0;
  int signInCalls = 0;
  int execCalls = 0;
} g_sdk;

long fakeInit() { g_sdk.calls.push_back("init"); return 0; }
long fakeExit() { g_sdk.calls.push_back("exit"); return 0; }
long fakeLevel(Stream_LogLevel l) { g_sdk.calls.push_back("level" + std::to_string(l)); return 0; }
long fakeDec(DECODE_STRATEGY d) { g_sdk.decStrategies.push_back(d); return 0; }
long fakeEnv(Environment_Type e) { g_sdk.calls.push_back("env" + std::to_string(e)); return 0; }
bool fakeDomain(_Stream_RegionTypes r) { g_sdk.domains.push_back(r); return true; }
// Copies what the program passed in, for checks after the run. The "001" prefix is the one
// fakeEncode() writes, so an app secret that starts with it went through the encodeString seam;
// the plain one in the deployment file starts with "012".
bool fakeCreate(_Stream_TokenInfo* info) {
  g_sdk.calls.push_back("create");
  g_sdk.seenRefreshToken = info->refresh_token;
  g_sdk.seenIdentity = info->identity_id;
  g_sdk.seenAppKey = info->app_key;
  EXPECT_EQ(std::string(info->host), "");
  EXPECT_EQ(std::strncmp(info->app_secret, "001", 3), 0);
  info->out_code = g_sdk.createOutCode;
  return g_sdk.createResult;
}
// Writes "001" and then 7 as 32 hex digits, that is 31 zeros and a 7: 35 characters and the
// terminator. snprintf cuts the text to len if the buffer is smaller.
bool fakeEncode(const char*, char* out, int len) {
  std::snprintf(out, static_cast<size_t>(len), "001%032x", 7);
  return true;
}

AppSeams fakeSeams() {
  AppSeams s;
  s.streamInit = &fakeInit;
  s.streamExit = &fakeExit;
  s.streamSetLogLevel = &fakeLevel;
  s.streamSetDecStrategy = &fakeDec;
  s.streamSetEnvironment = &fakeEnv;
  s.streamSetDomain = &fakeDomain;
  s.streamCreateSessionByTokenEx = &fakeCreate;
  s.encodeString = &fakeEncode;
  // The fake sign-in returns 0 by default and the fake event loop returns 7, so the exit code of
  // runApp() tells which way a run went: 7 for the main window, 0 for a sign-in that was
  // cancelled.
  s.signIn = [] {
    ++g_sdk.signInCalls;
    return g_sdk.signInResult;
  };
  s.exec = [](QApplication&) {
    ++g_sdk.execCalls;
    return 7;
  };
  return s;
}

QString dataDir() {
  return QDir::homePath() + "/.local/share/qivora/QIVORACamera";
}

// Creates the parent folders first, since a fresh home has none. A failed ASSERT_TRUE leaves only
// this helper; the calling test goes on with the failure recorded.
void writeJson(const QString& path, const QJsonObject& o) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(o).toJson());
}

// A short-lived application object for keychain calls outside a run.
struct ScratchApp {
  // Qt keeps references to argc and argv for as long as the application object lives. Members are
  // built in this order and destroyed in reverse, so app must stay the last one.
  int argc = 1;
  char arg0[2] = "t";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
};

// Forgets what the previous run of the program left in this process.
void resetProcessState() {
  // The fake's records and the two singletons outlive a run within this process. Tests that run
  // the program several times call this before each run, or calls and cached settings of the last
  // one would count again.
  g_sdk = FakeSdk();
  ClientContext::resetForTest();
  QivUserConfig::resetForTest();
}

int runWithSeams() {
  static char arg0[] = "QIVORACamera";
  static char* argv[] = {arg0, nullptr};
  int argc = 1;
  return runApp(argc, argv, fakeSeams());
}

// Stores a keychain item the way the program does, with a short-lived app.
void storeAccount(const QString& token, const QString& identity, const QByteArray& icon = QByteArray()) {
  // Qt allows one application object at a time, so this one ends with the function, before
  // runWithSeams() starts the program.
  ScratchApp app;
  UserProfile::setRefreshToken(token);
  UserProfile::setIdentityId(identity);
  UserProfile::setRefreshTokenQiv("qiv-refresh-0001");
  UserProfile::setServiceToken("svc-token-0001");
  UserProfile::setUserId("stored-uid");
  UserProfile::setNickName("Stored Name");
  UserProfile::setUserIcon(icon);
  ASSERT_TRUE(UserProfile::save());
}

struct LoadedAccount {
  bool ok = false;
  QString nick, uid;
  QByteArray icon;
};
// Empties the values in memory before load(), so what comes back was read from the store and is
// not left over from the run. The caller checks ok before it relies on the other fields.
LoadedAccount loadAccount() {
  ScratchApp app;
  LoadedAccount a;
  UserProfile::setNickName(QString());
  UserProfile::setUserId(QString());
  UserProfile::setUserIcon(QByteArray());
  a.ok = UserProfile::load();
  a.nick = UserProfile::nickName();
  a.uid = UserProfile::userId();
  a.icon = UserProfile::userIcon();
  return a;
}

// A missing log gives an empty text, so a check for a line that should be there fails, while a
// check for absence passes.
QString logText() {
  QFile f(dataDir() + "/QivoraLog.txt");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A plain TCP listener on a port of its own: counts the connections made to
// it and keeps what they sent; each is closed once it goes quiet.
class PlainListener {
 public:
  // The port in the zeroed address is 0, which lets the kernel pick a free one; getsockname() then
  // tells which. If a step fails port_ stays 0, which the test using the listener checks for.
  PlainListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    // The thread starts last, once the socket listens and the pipe exists, because run() polls
    // both from its first turn.
    if (pipe(wake_) == 0) thread_ = std::thread([this] { run(); });
  }
  // The byte in the pipe ends the endless poll in run(). The join comes before the closing, so the
  // thread never works on a closed descriptor. A connection being read is finished first, which
  // takes until it has been quiet for 500 ms.
  ~PlainListener() {
    if (thread_.joinable()) {
      (void)!write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int f : {fd_, wake_[0], wake_[1]})
      if (f >= 0) close(f);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // Returns a copy made under the lock, as the listener's thread may be appending at the same
  // time.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void run() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The wake pipe is looked at before accept(), so a stop wins over a connection that is
      // waiting; accept() would otherwise block with no one to connect.
      if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      char buf[4096];
      pollfd in{c, POLLIN, 0};
      // Reads until the peer closes, an error comes, or nothing arrives for 500 ms, so a client
      // that keeps its connection open cannot hold the thread.
      while (poll(&in, 1, 500) > 0) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        // Taken after the read and released each turn, so received() does not wait while this
        // thread polls.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  // Atomic because the test's thread reads it while run() counts, without taking the mutex.
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Items of this test process only: the program's own account item is
    // never read, written or deleted here.
    ASSERT_EQ(QIVKeyChain::serviceName(), qivtest::keychainServiceForTest());
    home_ = std::make_unique<qivtest::IsolatedHome>();
    resetProcessState();
  }
  // The stored account is not part of the home folder's files, so it is cleared here for the next
  // test. The keychain call needs an application object, and the program's own is gone by now.
  void TearDown() override {
    ScratchApp app;
    UserProfile::clear();
  }
  // The abbreviation goes into both fields of the reply. An empty url is a valid input here: it
  // stands for a start that knows no gateway.
  void writeGateway(const QString& url, const QString& abbreviation) {
    writeJson(dataDir() + "/gateway.json",
              QJsonObject{{"code", 0}, {"message", "ok"},
                          {"result", QJsonObject{{"gatewayUrl", url}, {"abbreviation", abbreviation},
                                                 {"domainAbbreviation", abbreviation}}}});
  }
  // Without an argument the ca_bundle key is left out altogether, so the program trusts no extra
  // authority; UntrustedGatewayCertificateFailsTheAccountFetch relies on that.
  void writeDeployment(const QString& ca = QString()) {
    QJsonObject d{{"app_key", "12345678"}, {"app_secret", "0123456789abcdef0123456789abcdef"}};
    if (!ca.isEmpty()) d.insert("ca_bundle", ca);
    writeJson(dataDir() + "/deployment.json", d);
  }
  // Released after TearDown(), so the account is cleared while the isolated home is still in
  // place.
  std::unique_ptr<qivtest::IsolatedHome> home_;
};

// The match is exact and minds the case: "US" gives the USA, but "us" falls back to Shanghai, as
// do an unknown "JP" and an empty text.
TEST(RegionTest, AbbreviationChoosesTheSdkRegion) {
  const struct {
    const char* abbreviation;
    _Stream_RegionTypes region;
  } cases[] = {{"CN", Stream_Region_Shanghai}, {"US", Stream_Region_USA},     {"DE", Stream_Region_Germany},
               {"SG", Stream_Region_Singapore}, {"", Stream_Region_Shanghai},  {"us", Stream_Region_Shanghai},
               {"Sg", Stream_Region_Shanghai},  {"JP", Stream_Region_Shanghai}};
  for (const auto& c : cases) EXPECT_EQ(regionForAbbreviation(c.abbreviation), c.region) << c.abbreviation;
}

// Each case leaves out one of the three things a restore needs: the refresh token, the identity or
// the gateway address. One missing is enough to go to sign-in without calling "create".
TEST_F(StartupTest, IncompleteStoredSessionOpensSignInWithoutTheSdkAndCancelEndsWithZero) {
  const struct {
    const char* token;
    const char* identity;
    const char* gatewayUrl;
  } cases[] = {{"", "identity-0001", "https://127.0.0.1:1/"},
               {"refresh", "", "https://127.0.0.1:1/"},
               {"refresh", "identity-0001", ""}};
  for (const auto& c : cases) {
    resetProcessState();
    // The log is removed so that the lines found below come from this run and not from the case
    // before.
    QFile::remove(dataDir() + "/QivoraLog.txt");
    writeDeployment();
    writeGateway(c.gatewayUrl, "US");
    storeAccount(c.token, c.identity);
    // The 0 is the fake sign-in's result handed through; the event loop, which would give 7, is
    // not entered.
    EXPECT_EQ(runWithSeams(), 0);
    EXPECT_EQ(g_sdk.signInCalls, 1);
    EXPECT_EQ(g_sdk.execCalls, 0);
    EXPECT_EQ(std::count(g_sdk.calls.begin(), g_sdk.calls.end(), "create"), 0);
    EXPECT_EQ(g_sdk.calls.front(), "init");
    EXPECT_EQ(g_sdk.calls.back(), "exit");
    const QString log = logText();
    EXPECT_TRUE(log.contains("> :start---")) << log.toStdString();
    EXPECT_TRUE(log.contains(":login...\n"));
    EXPECT_FALSE(log.contains(":quit")) << "no quit banner on the sign-in exit";
  }
}

// The start sets the allocator so that a large block is a mapping of its own,
// given back when it is freed, the next one too: left to itself, the
// allocator raises its threshold to the size of the first such block freed
// and serves the next from the heap, which keeps it.
TEST_F(StartupTest, TheStartGivesFreedLargeBlocksBackToTheSystem) {
  writeDeployment();
  writeGateway("https://127.0.0.1:1/", "US");
  storeAccount("", "identity-0001");  // no session to restore: the sign-in is cancelled
  ASSERT_EQ(runWithSeams(), 0);
  ASSERT_EQ(g_sdk.signInCalls, 1);
  // Under the allocator's own ceiling for raising the threshold (32 MB),
  // and larger than any free space the heap may hold.
  const size_t bytes = 30u * 1024 * 1024;
  for (const char* block : {"the first block", "the block after it"}) {
    SCOPED_TRACE(block);
    // hblkhd is the number of bytes the allocator holds in blocks mapped on their own. Comparing
    // it before, during and after shows where the block was put and whether it was given back.
    const size_t mappedBefore = mallinfo2().hblkhd;
    // volatile: the block is not optimised away.
    void* volatile p = std::malloc(bytes);
    ASSERT_NE(p, nullptr);
    const size_t mappedWith = mallinfo2().hblkhd;
    std::free(p);
    const size_t mappedAfter = mallinfo2().hblkhd;
    // At least, not exactly: the mapping also holds the allocator's header and is rounded up to
    // whole pages.
    EXPECT_GE(mappedWith, mappedBefore + bytes) << "not a mapping of its own: kept in the heap when freed";
    EXPECT_LE(mappedAfter + bytes, mappedWith) << "its mapping is kept after the free";
  }
}

// Only an absent key or exactly "2" prefers hardware. The value is written in quotes so that the
// blank in " 2" survives the reading of the file; otherwise that case would be the same as "2".
TEST_F(StartupTest, HardwareAccelerationSetting) {
  const struct {
    const char* value;  // null: key absent
    int strategy;
  } cases[] = {{nullptr, DEC_HARDWARE_FIRST}, {"2", DEC_HARDWARE_FIRST}, {"1", DEC_FORCE_SOFTWARE},
               {"0", DEC_FORCE_SOFTWARE},     {" 2", DEC_FORCE_SOFTWARE}};
  for (const auto& c : cases) {
    resetProcessState();
    QDir().mkpath(dataDir());
    QFile::remove(dataDir() + "/setting.ini");
    if (c.value) {
      QFile f(dataDir() + "/setting.ini");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray("[General]\nHardwareAcceleration=\"") + c.value + "\"\n");
    }
    // No session is stored here, so the run ends at the sign-in with 0; the decode strategy is set
    // on that path too.
    EXPECT_EQ(runWithSeams(), 0);
    ASSERT_EQ(g_sdk.decStrategies.size(), 1u);
    EXPECT_EQ(g_sdk.decStrategies[0], c.strategy) << (c.value ? c.value : "(absent)");
  }
}

// The return value and out_code must both be good: true with 401 and false with 200 each lead to
// sign-in, and only true with 200 reaches the event loop.
TEST_F(StartupTest, RestoreNeedsTrueAnd200) {
  const struct {
    bool result;
    int outCode;
    bool restored;
  } cases[] = {{true, 401, false}, {false, 200, false}, {true, 200, true}};
  for (const auto& c : cases) {
    resetProcessState();
    g_sdk.createResult = c.result;
    g_sdk.createOutCode = c.outCode;
    writeDeployment();
    // An address nothing listens on: the account fetch fails quickly.
    writeGateway("https://127.0.0.1:9/", "DE");
    storeAccount("refresh-1", "identity-0001");
    const int rc = runWithSeams();
    // One attempt in all three cases: a refused session is not tried again before the sign-in
    // opens.
    EXPECT_EQ(std::count(g_sdk.calls.begin(), g_sdk.calls.end(), "create"), 1);
    EXPECT_EQ(g_sdk.seenRefreshToken, "refresh-1");
    EXPECT_EQ(g_sdk.seenIdentity, "identity-0001");
    EXPECT_EQ(g_sdk.seenAppKey, "12345678");
    ASSERT_EQ(g_sdk.domains.size(), 1u);
    EXPECT_EQ(g_sdk.domains[0], Stream_Region_Germany);
    EXPECT_EQ(g_sdk.signInCalls, c.restored ? 0 : 1);
    EXPECT_EQ(rc, c.restored ? 7 : 0);
  }
}

TEST_F(StartupTest, RestoredSessionFetchesTheAccountAndShutsDownInOrder) {
  qivtest::CloudFixture cloud({{"vendor_gateway"}, R"({"account": {"nickName": "Cloud Name", "uid": "cloud-uid"}})"});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  writeDeployment(QString::fromStdString(cloud.caFile()));
  writeGateway(QString::fromStdString(cloud.baseUrl("vendor_gateway")), "US");
  storeAccount("refresh-1", "identity-0001");
  EXPECT_EQ(runWithSeams(), 7);
  EXPECT_EQ(g_sdk.signInCalls, 0);
  EXPECT_EQ(g_sdk.execCalls, 1);
  EXPECT_EQ(g_sdk.calls.back(), "exit");

  // Read back from the store after the program ended, so this shows that the fetched name and uid
  // were saved and not just held in memory.
  const LoadedAccount a = loadAccount();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.nick, "Cloud Name");
  EXPECT_EQ(a.uid, "cloud-uid");
  // The account above has no avatarUrl, and the stored icon becomes the default picture.
  QFile def(QString::fromStdString(qivtest::sourceDir()) + "/res/imgs/default_user_icon.png");
  ASSERT_TRUE(def.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.icon, def.readAll());

  const QString log = logText();
  // Each search starts at the last hit, so the steps must appear in this order and not merely
  // somewhere. The line break in ":login...\n" keeps it from matching ":login...account".
  int at = 0;
  for (const char* step : {":start---", ":loading...", ":login...\n", ":login...account", ":window...init",
                           ":window...activate", ":quit---"}) {
    const int next = log.indexOf(step, at);
    ASSERT_GE(next, 0) << step << "\n" << log.toStdString();
    at = next;
  }
  // Covers the stored tokens as well as "svc-token-r1", the one the gateway hands out during this
  // run.
  for (const char* secret : {"svc-token-0001", "qiv-refresh-0001", "refresh-1", "svc-token-r1"})
    EXPECT_FALSE(log.contains(secret)) << secret;
  EXPECT_FALSE(log.contains("13800000000")) << "the account body is not logged";
  // The vendor token is renewed first; the account request carries the new one.
  const std::string requests = cloud.requestLog("vendor_gateway");
  const size_t refresh = requests.find("/oauth/qiv/jwt/refresh/token");
  const size_t info = requests.find("/api/app/account/pc/info");
  ASSERT_NE(refresh, std::string::npos) << requests;
  ASSERT_NE(info, std::string::npos) << requests;
  EXPECT_LT(refresh, info);
  // Starts at the beginning of the request's line. If it is the first line, rfind() gives npos,
  // and npos + 1 wraps to 0, which is the right start.
  const std::string infoLine = requests.substr(requests.rfind('\n', info) + 1);
  EXPECT_NE(infoLine.find("\"X-QIVORA-TOKEN\": \"svc-token-r1\""), std::string::npos) << infoLine;
  EXPECT_NE(infoLine.find("\"X-QIVORA-IDENTITYID\": \"identity-0001\""), std::string::npos);
}

// The reply has a name in it but code 5, so "X" must not replace the stored one. The window still
// opens, hence the 7.
TEST_F(StartupTest, RefusedAccountKeepsStoredValuesAndStillOpensTheWindow) {
  qivtest::CloudFixture cloud({{"vendor_gateway"},
                               R"({"behaviour": {"vendor_gateway": {"account_info": {"code": 5, "message": "no", "result": {"nickName": "X"}}}}})"});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  writeDeployment(QString::fromStdString(cloud.caFile()));
  writeGateway(QString::fromStdString(cloud.baseUrl("vendor_gateway")), "US");
  // The length is given because of the zero byte in the middle: 1 + 3 + 1 + 4 = 9 bytes. Without
  // it the array would end after "PNG", and the test would not show that the icon is kept whole.
  storeAccount("refresh-1", "identity-0001", QByteArray("\x89PNG\0icon", 9));
  EXPECT_EQ(runWithSeams(), 7);
  const LoadedAccount a = loadAccount();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.nick, "Stored Name");
  EXPECT_EQ(a.uid, "stored-uid");
  EXPECT_EQ(a.icon, QByteArray("\x89PNG\0icon", 9));
  EXPECT_TRUE(logText().contains("AccountInfo Parse fail response code 5"));
}

TEST_F(StartupTest, UntrustedGatewayCertificateFailsTheAccountFetch) {
  qivtest::CloudFixture cloud({{"vendor_gateway"}, R"({"account": {"nickName": "Cloud Name"}})"});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  writeDeployment();  // no extra CA: the throw-away CA is not trusted
  writeGateway(QString::fromStdString(cloud.baseUrl("vendor_gateway")), "US");
  storeAccount("refresh-1", "identity-0001");
  EXPECT_EQ(runWithSeams(), 7);
  EXPECT_EQ(loadAccount().nick, "Stored Name");
  // The connection fails at the certificate, before a request is sent, so the gateway has nothing
  // in its log.
  EXPECT_EQ(cloud.requestLog("vendor_gateway"), "");
}

// The listener really accepts connections, so a count of 0 means the program did not even try,
// rather than that it tried and failed. The run still reaches the main window with the stored
// account.
TEST_F(StartupTest, TokensGoToAnHttpsGatewayOnly) {
  PlainListener plain;
  ASSERT_GT(plain.port(), 0);
  writeDeployment();
  writeGateway(QString("http://127.0.0.1:%1/").arg(plain.port()), "US");
  storeAccount("refresh-1", "identity-0001");
  EXPECT_EQ(runWithSeams(), 7);
  EXPECT_EQ(plain.connections(), 0) << plain.received();
  EXPECT_EQ(plain.received().find("svc-token"), std::string::npos);
  EXPECT_EQ(loadAccount().nick, "Stored Name");
  EXPECT_TRUE(logText().contains("AccountInfo request refused: the gateway address is not https"));
}

TEST_F(StartupTest, OversizedAccountReplyIsRefused) {
  // A reply just over the cap (the nick name alone fills it).
  const std::string longName(1024 * 1024, 'n');
  qivtest::CloudFixture cloud({{"vendor_gateway"}, R"({"account": {"nickName": ")" + longName + R"("}})"});
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  writeDeployment(QString::fromStdString(cloud.caFile()));
  writeGateway(QString::fromStdString(cloud.baseUrl("vendor_gateway")), "US");
  storeAccount("refresh-1", "identity-0001");
  EXPECT_EQ(runWithSeams(), 7);
  const LoadedAccount a = loadAccount();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.nick, "Stored Name");
  EXPECT_EQ(a.uid, "stored-uid");
  // The request did arrive, so it is the reply that was refused and not the connection that
  // failed.
  EXPECT_NE(cloud.requestLog("vendor_gateway").find("/api/app/account/pc/info"), std::string::npos);
  EXPECT_TRUE(logText().contains("AccountInfo response over 1048576 bytes refused"));
}

// Tests both sides of the limit: 1048576 bytes are stored, 1048577 are not. The picture server is
// shared by both cases, while the gateway is started anew for each because its account names the
// picture's address.
TEST_F(StartupTest, AvatarIsStoredUpToItsCap) {
  qivtest::CloudFixture pictures({{"http_test"}});
  ASSERT_TRUE(pictures.ok()) << pictures.error();
  const struct {
    int bytes;
    bool stored;
  } cases[] = {{1024 * 1024, true}, {1024 * 1024 + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    resetProcessState();
    QFile::remove(dataDir() + "/QivoraLog.txt");
    const std::string avatar = pictures.baseUrl("http_test") + "bytes/" + std::to_string(c.bytes);
    qivtest::CloudFixture cloud({{"vendor_gateway"}, R"({"account": {"nickName": "Cloud Name", "avatarUrl": ")" +
                                                         avatar + R"("}})"});
    ASSERT_TRUE(cloud.ok()) << cloud.error();
    // One bundle trusting both throw-away CAs.
    const QString bundle = QString::fromStdString(cloud.stateDir()) + "/both-ca.pem";
    // The gateway and the picture server have certificates from different authorities, and the
    // deployment takes a single bundle. With one of them missing, that server's connection would
    // fail and the size would not be what is tested.
    ASSERT_TRUE(qivtest::writeFile(bundle.toStdString(), qivtest::readFile(cloud.caFile()) +
                                                             qivtest::readFile(pictures.caFile())));
    writeDeployment(bundle);
    writeGateway(QString::fromStdString(cloud.baseUrl("vendor_gateway")), "US");
    storeAccount("refresh-1", "identity-0001");
    EXPECT_EQ(runWithSeams(), 7);
    const LoadedAccount a = loadAccount();
    ASSERT_TRUE(a.ok);
    // Holds in both cases: a picture that is refused does not discard the rest of the account.
    EXPECT_EQ(a.nick, "Cloud Name");
    if (c.stored) {
      ASSERT_EQ(a.icon.size(), c.bytes);
      // Byte i of the served picture is i modulo 256, so byte 300 is 44. This checks the content
      // beyond the first 256 bytes and not just the size.
      EXPECT_EQ(static_cast<unsigned char>(a.icon[300]), 300 % 256);
    } else {
      QFile def(QString::fromStdString(qivtest::sourceDir()) + "/res/imgs/default_user_icon.png");
      ASSERT_TRUE(def.open(QIODevice::ReadOnly));
      EXPECT_EQ(a.icon, def.readAll());
      EXPECT_TRUE(logText().contains("AccountInfo avatarUrl get fail"));
    }
  }
}

}  // namespace
