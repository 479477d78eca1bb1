// The sign-in worker on a thread of its own against the emulated vendor
// gateway: every path's (rtn, code, msg) and what it leaves behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>
#include <memory>

#include "QtTestEnv.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "SigninTestSupport.h"
#include "core/ClientContext.h"
#include "core/QivAppFS.h"
#include "core/UserProfile.h"
#include "signin/LoginWorker.h"

namespace {

using signintest::Env;

// Both numbers start at -1, which no expected outcome uses, so a call that never got its answer
// cannot pass for a real one.
struct Result {
  int rtn = -1;
  int code = -1;
  QString msg;
};

// Each test gets a fresh worker, thread and set of profile values, while the emulated gateway is
// shared by the suite. Whatever a test changes in that gateway must therefore be put back in
// TearDown.
class LoginWorkerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { env_ = new Env; }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  // Runs before each test as usual, and the table tests also call it by hand between rows, so it
  // must work repeatedly on one fixture object.
  void SetUp() override {
    ASSERT_TRUE(env_->ok()) << env_->error();
    env_->useLanguage("en");
    // The bound is static and outlives a worker. Setting it here undoes the 1500 ms that the abort
    // test leaves behind.
    LoginWorker::setRequestTimeoutMs(30000);
    // Known values, so a test sees what a sign-in changed.
    UserProfile::setServiceToken("old-service");
    UserProfile::setRefreshTokenQiv("old-refresh-qiv");
    UserProfile::setUserId("old-uid");
    UserProfile::setNickName("old-name");
    UserProfile::setRefreshToken("old-refresh");
    UserProfile::setIdentityId("old-identity");
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. TearDown therefore has to delete it.
    worker_ = new LoginWorker;
    thread_ = new QThread;
    worker_->moveToThread(thread_);
    // receiver_ is the context object and lives in the test's thread, so a signal emitted on the
    // worker's thread is queued and the lambda runs here. results_ thus needs no lock, but an
    // answer arrives only while this thread processes events.
    QObject::connect(worker_, &LoginWorker::sig_LoginComplete, &receiver_, [this](int rtn, int code, QString msg) {
      results_.push_back({rtn, code, msg});
    });
    thread_->start();
    // Requests are looked at from this point on, which lets tests expect exact request counts
    // although the gateway has served earlier tests.
    env_->mark();
  }
  void TearDown() override {
    // The thread must have stopped before the worker is deleted from here; otherwise a slot could
    // still be running on the object being destroyed.
    thread_->quit();
    thread_->wait();
    delete worker_;
    delete thread_;
    // A null value is set for each endpoint the tests script, so that an answer scripted by one
    // test or row does not reach the next.
    env_->script({{"region", QJsonValue()},      {"region_china", QJsonValue()}, {"login_pwd", QJsonValue()},
                  {"send_mobile", QJsonValue()}, {"send_email", QJsonValue()},   {"login_mobile", QJsonValue()},
                  {"login_email", QJsonValue()}});
    // Restores the accepted countries after the session test has narrowed them to "86".
    env_->setIot({{"countryCode", QJsonArray{"CN", "US"}}});
    env_->scriptIot({{kOauthLogin, QJsonValue()}});
  }
  static constexpr const char* kOauthLogin = "/api/prd/loginbyoauth.json";
  static constexpr const char* kRegionGet = "/living/account/region/get";

  // What the SDK asked the IoT gateway's region service (the OAuth chain's
  // first step) since the test began.
  static QJsonObject lastRegionParams() {
    // With no such request the result is an empty object. Its fields read as empty strings, so a
    // caller's comparison fails cleanly instead of indexing an empty list.
    const QList<QJsonObject> r = env_->iotRequests(kRegionGet);
    return r.isEmpty() ? QJsonObject() : r.last().value("envelope").toObject().value("params").toObject();
  }

  // Queues one call as the dialog does and waits for its one answer.
  Result call(const char* slot, QGenericArgument a0, QGenericArgument a1 = QGenericArgument(),
              QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument()) {
    // results_ is not cleared between calls or table rows, so the answer to this call is the entry
    // at the old size: with 3 results already there, it is results_.at(3).
    const int before = results_.size();
    // The slot is looked up by name at run time. A misspelt name or a wrong argument type still
    // compiles and shows up only as a false return here.
    EXPECT_TRUE(QMetaObject::invokeMethod(worker_, slot, Qt::QueuedConnection, a0, a1, a2, a3));
    // The wait of 40000 ms is longer than the worker's 30000 ms request bound, so a single stalled
    // request is reported by the worker itself before the test gives up.
    EXPECT_TRUE(qivtest::waitUntil([&] { return results_.size() > before; }, 40000)) << slot;
    // Exactly one answer per call.
    QCoreApplication::processEvents();
    // The event pass just before delivers a second answer that is already queued, so a slot that
    // emits twice in a row is noticed.
    EXPECT_EQ(results_.size(), before + 1) << slot;
    return results_.size() > before ? results_.at(before) : Result();
  }

  // A missing file and one that is not a JSON object both give an empty object, so the caller's
  // field checks fail rather than this helper.
  static QJsonObject gatewayFile() {
    QFile f(QivAppFS::getUserDataDir() + "/gateway.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }

  static Env* env_;
  LoginWorker* worker_ = nullptr;
  QThread* thread_ = nullptr;
  // Has to belong to the test's thread, since its thread decides where the answers are delivered.
  QObject receiver_;
  QList<Result> results_;
};

Env* LoginWorkerTest::env_ = nullptr;

// Builds a scripted region answer whose whole body is given under "json". The code is a
// QJsonValue, so a row may pass any JSON type for it.
QJsonObject regionReply(const QJsonValue& code, const QString& message, const QJsonObject& result) {
  return {{"json", QJsonObject{{"code", code}, {"message", message}, {"result", result}}}};
}

// One scenario: scripted answers, the calls, and the one answer of the last.
struct Case {
  const char* name;
  // Keyed by endpoint. The rows replace a whole body with "json", send plain text with "raw", set
  // an HTTP status with "status", or give just a "code" and "message". An empty object leaves the
  // gateway's normal answers in place.
  QJsonObject scripts;
  // Receives the fixture so that one row can make several calls on the same worker; the Result it
  // returns is the one compared.
  std::function<Result(LoginWorkerTest*)> act;
  // Names the step that ended the call. Password sign-in gives 0 on success, 1 for a region
  // failure and 2 for a failed login; 3, a refused SDK session, has its own test. The pairs 4/5,
  // 6/7, 8/9 and 10/11 are success and failure of SMS send, email send, SMS sign-in and email
  // sign-in.
  int rtn;
  // Either the code from the reply or, for a failed request, Qt's QNetworkReply error number
  // rather than the HTTP status: status 500 appears as 401 and status 404 as 203.
  int code;
  QString msg;
  // Also false for the successful sends, rtn 4 and 6, because requesting a code must leave the
  // profile untouched.
  bool signedIn;  // UserProfile and the SDK session as after a sign-in
};

}  // namespace

// Table of outcomes; side effects of the successes are checked below.
TEST_F(LoginWorkerTest, OutcomeTable) {
  // Scripted region replies must point back at the emulated server, or the login that follows
  // would go elsewhere.
  const QString us = env_->base() + "us/";
  // These helpers return a closure that runs later, inside the loop, so the arguments are captured
  // by value. The country code stays "86" even for overseas rows.
  const auto pwd = [](QString user, QString pass, bool overseas) {
    return [=](LoginWorkerTest* t) {
      return t->call("LoginPassword", Q_ARG(QString, user), Q_ARG(QString, pass), Q_ARG(QString, "86"),
                     Q_ARG(bool, overseas));
    };
  };
  const auto sendMobile = [](QString mobile, bool overseas) {
    return [=](LoginWorkerTest* t) {
      return t->call("LoginSendMobile", Q_ARG(QString, mobile), Q_ARG(QString, "1"), Q_ARG(bool, overseas));
    };
  };
  const auto sendEmail = [](QString email, bool overseas) {
    return [=](LoginWorkerTest* t) { return t->call("LoginSendEmail", Q_ARG(QString, email), Q_ARG(bool, overseas)); };
  };
  // The send looks up the overseas region, then the sign-in passes false on the same worker. The
  // number belongs to an overseas account and is unknown in china, as another row shows, so
  // success means the region chosen by the send is still in use. The check on the send is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto mobileAfterSend = [](QString mobile, QString code) {
    return [=](LoginWorkerTest* t) {
      Result sent = t->call("LoginSendMobile", Q_ARG(QString, mobile), Q_ARG(QString, "1"), Q_ARG(bool, true));
      EXPECT_EQ(sent.rtn, 4) << sent.msg.toStdString();
      return t->call("LoginMobile", Q_ARG(QString, mobile), Q_ARG(QString, "1"), Q_ARG(QString, code),
                     Q_ARG(bool, false));
    };
  };
  const auto emailAfterSend = [](QString email, QString code) {
    return [=](LoginWorkerTest* t) {
      Result sent = t->call("LoginSendEmail", Q_ARG(QString, email), Q_ARG(bool, true));
      EXPECT_EQ(sent.rtn, 6) << sent.msg.toStdString();
      return t->call("LoginEmail", Q_ARG(QString, email), Q_ARG(QString, code), Q_ARG(bool, false));
    };
  };
  // A region reply is judged by its gatewayUrl, not its code: 12345 with a URL passes, 7 without
  // one fails. Known codes give fixed texts, such as 20002. Others fall back on the server's
  // message, framed differently per path: "0busy20005" for password, "slow down" for a send,
  // "later20005" for email sign-in. In "3x7", x is the reply's message and 7 its code.
  const Case cases[] = {
      {"china password", {}, pwd("13800000000", "correct horse", false), 0, 0, "login ok", true},
      {"overseas password", {}, pwd("a+b@x.test", "pw-us-secret", true), 0, 0, "login ok", true},
      {"region code 12345 accepted",
       {{"region", regionReply(12345, "m", {{"gatewayUrl", us}, {"abbreviation", "US"}})}},
       pwd("2025550100", "pw-us-secret", true), 0, 0, "login ok", true},
      {"region without gateway", {{"region", regionReply(7, "x", {{"abbreviation", "US"}})}},
       pwd("2025550100", "pw-us-secret", true), 1, 7, "3x7", false},
      {"region not json", {{"region", QJsonObject{{"raw", "<html>"}}}}, pwd("2025550100", "pw-us-secret", true), 1, 0,
       "20", false},
      {"region http error", {{"region", QJsonObject{{"status", 500}}}}, pwd("2025550100", "pw-us-secret", true), 1,
       401, "network error 401", false},
      {"wrong password", {}, pwd("13800000000", "wrong", false), 2, 20002, "Password error", false},
      {"login code without text", {{"login_pwd", QJsonObject{{"code", 20005}, {"message", "busy"}}}},
       pwd("13800000000", "correct horse", false), 2, 20005, "0busy20005", false},
      {"login reply not json", {{"login_pwd", QJsonObject{{"raw", "nope"}}}}, pwd("13800000000", "correct horse", false),
       2, 0, "30", false},
      {"unknown account in china", {}, pwd("2025550100", "pw-us-secret", false), 2, 20007, "user not exists", false},
      {"sms code sent", {}, sendMobile("2025550100", true), 4, 0, "", false},
      {"email code sent", {}, sendEmail("a+b@x.test", true), 6, 0, "", false},
      {"send code as string of digits", {{"send_mobile", QJsonObject{{"code", "20007"}}}},
       sendMobile("2025550100", true), 5, 20007, "user not exists", false},
      {"send code not a number", {{"send_mobile", QJsonObject{{"code", "abc"}}}}, sendMobile("2025550100", true), 5, 5,
       "Parse error", false},
      {"send reply without result",
       {{"send_email", QJsonObject{{"json", QJsonObject{{"code", 0}, {"message", ""}}}}}},
       sendEmail("a+b@x.test", true), 7, 5, "Parse error", false},
      {"send reply not json", {{"send_email", QJsonObject{{"raw", "{"}}}}, sendEmail("a+b@x.test", true), 7, 5,
       "Parse invalid", false},
      {"send code with message only", {{"send_mobile", QJsonObject{{"code", 20005}, {"message", "slow down"}}}},
       sendMobile("2025550100", true), 5, 20005, "slow down", false},
      {"send region failure", {{"region", QJsonObject{{"raw", "x"}}}}, sendMobile("2025550100", true), 5, 0, "20",
       false},
      {"sms sign-in after overseas send", {}, mobileAfterSend("2025550100", "654321"), 8, 0, "login ok", true},
      {"email sign-in after overseas send", {}, emailAfterSend("a+b@x.test", "654321"), 10, 0, "login ok", true},
      {"wrong sms code", {}, mobileAfterSend("2025550100", "000000"), 9, 20006, "Wrong verification code", false},
      {"sms sign-in reply not json", {{"login_mobile", QJsonObject{{"raw", "x"}}}},
       mobileAfterSend("2025550100", "654321"), 9, 9, "Parse error", false},
      {"email sign-in code with message", {{"login_email", QJsonObject{{"code", 20005}, {"message", "later"}}}},
       emailAfterSend("a+b@x.test", "654321"), 11, 20005, "later20005", false},
      {"email sign-in request failed", {{"login_email", QJsonObject{{"status", 404}}}},
       emailAfterSend("a+b@x.test", "654321"), 11, 203, "network error 203", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pass closes what the framework's own SetUp opened, and the framework's final
    // TearDown closes the last row. Each row thus starts with a new worker, the old- profile
    // values and a new request mark.
    TearDown();
    SetUp();
    if (!c.scripts.isEmpty()) {
      ASSERT_TRUE(env_->script(c.scripts));
    }
    const Result r = c.act(this);
    EXPECT_EQ(r.rtn, c.rtn);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    // The SDK's OAuth chain ran once after a sign-in (the gateway checks the
    // application key and the secret through its signature), never otherwise.
    const QList<QJsonObject> oauth = env_->iotRequests(kOauthLogin);
    if (c.signedIn) {
      // Has to be fatal, since the next line indexes the list.
      ASSERT_EQ(oauth.size(), 1);
      // The code handed out by the vendor login must reach both SDK steps, the region query and
      // the OAuth login.
      EXPECT_EQ(oauth[0].value("form").toObject().value("authCode").toString(), "oauth-code-0001");
      EXPECT_EQ(lastRegionParams().value("authCode").toString(), "oauth-code-0001");
      EXPECT_TRUE(UserProfile::refreshToken().startsWith(signintest::kIotRefreshPrefix))
          << UserProfile::refreshToken().toStdString();
      EXPECT_EQ(UserProfile::identityId(), signintest::kIotIdentity);
      EXPECT_TRUE(QFile::exists(QivAppFS::getUserDataDir() + "/config.json"));
    } else {
      EXPECT_TRUE(oauth.isEmpty());
      EXPECT_EQ(UserProfile::serviceToken(), "old-service");
      EXPECT_EQ(UserProfile::refreshTokenQiv(), "old-refresh-qiv");
      EXPECT_EQ(UserProfile::userId(), "old-uid");
      EXPECT_EQ(UserProfile::refreshToken(), "old-refresh");
    }
  }
}

TEST_F(LoginWorkerTest, ChinaPasswordUsesBuiltInRecordWithoutRegionRequest) {
  const Result r = call("LoginPassword", Q_ARG(QString, "13800000000"), Q_ARG(QString, "correct horse"),
                        Q_ARG(QString, "86"), Q_ARG(bool, false));
  ASSERT_EQ(r.rtn, 0) << r.msg.toStdString();
  const QList<QJsonObject> reqs = env_->requests();
  // A single request proves that no region lookup came before the login.
  ASSERT_EQ(reqs.size(), 1);
  EXPECT_EQ(reqs[0].value("path").toString(), "/cn/oauth/enter/v3/login/pwd");
  EXPECT_EQ(reqs[0].value("body").toObject().value("countryCode").toString(), "86");
  EXPECT_EQ(reqs[0].value("headers").toObject().value("Content-Type").toString(), "application/json");
  // The built-in record is written to gateway.json in the same shape as a region reply, with its
  // fields under "result".
  const QJsonObject doc = gatewayFile();
  EXPECT_EQ(doc.value("result").toObject().value("abbreviation").toString(), "CN");
  EXPECT_EQ(doc.value("result").toObject().value("domainAbbreviation").toString(), "CN");
  EXPECT_EQ(doc.value("result").toObject().value("gatewayUrl").toString(), env_->base() + "cn/");
  // The choice must reach three places that later code reads separately: the current server, the
  // current country and the SDK's domain.
  EXPECT_EQ(ClientContext::currentMainServerNew().abbreviation, "CN");
  EXPECT_EQ(ClientContext::currentCountryCode().domainAbbreviation, "CN");
  EXPECT_EQ(GetDomain(), Zanx_Region_Shanghai);
  EXPECT_EQ(lastRegionParams().value("countryCode").toString(), "CN");
  EXPECT_EQ(UserProfile::serviceToken(), "svc-token-cn");
  EXPECT_EQ(UserProfile::refreshTokenQiv(), "qiv-refresh-cn");  // the refresh token wins
  EXPECT_EQ(UserProfile::userId(), "u-cn-1");
  EXPECT_EQ(UserProfile::nickName(), "u-cn-1");
}

TEST_F(LoginWorkerTest, OverseasPasswordStoresRegionReplyAndSelectsRegion) {
  const Result r = call("LoginPassword", Q_ARG(QString, "2025550100"), Q_ARG(QString, "pw-us-secret"),
                        Q_ARG(QString, "1"), Q_ARG(bool, true));
  ASSERT_EQ(r.rtn, 0) << r.msg.toStdString();
  const QList<QJsonObject> reqs = env_->requests();
  // The order matters: the region lookup comes first, and its reply supplies the us/ gateway that
  // the login is then sent to.
  ASSERT_EQ(reqs.size(), 2);
  EXPECT_EQ(reqs[0].value("path").toString(), "/api/app_init/region/new");
  const QJsonObject body = reqs[0].value("body").toObject();
  EXPECT_EQ(body.value("account").toString(), "2025550100");
  // isString is tested as well because a missing key also reads as an empty string; the four
  // fields must be present and empty.
  for (const char* k : {"simPlmn", "simDomainAbbreviation", "netWorkDomainAbbreviation", "netWorkPlmn"})
    EXPECT_TRUE(body.value(k).isString() && body.value(k).toString().isEmpty()) << k;
  EXPECT_EQ(reqs[1].value("path").toString(), "/us/oauth/enter/v3/login/pwd");
  // Stored as received: domainAbbreviation stays empty in the file.
  EXPECT_EQ(gatewayFile().value("result").toObject().value("domainAbbreviation").toString(), "");
  // The record in memory holds "US" although the file keeps the empty value, so the two are not
  // interchangeable.
  EXPECT_EQ(ClientContext::currentMainServerNew().domainAbbreviation, "US");
  EXPECT_EQ(ClientContext::currentCountryCode().code, "1");
  EXPECT_EQ(GetDomain(), Zanx_Region_USA);
  EXPECT_EQ(lastRegionParams().value("countryCode").toString(), "US");
}

TEST_F(LoginWorkerTest, SessionRefusedKeepsVendorTokensAndReportsSdkText) {
  // The IoT login refuses the code (the login service's own refusal); the
  // IoT gateway expects another country than the region signed in to, so
  // the SDK finds no account region.
  const QJsonObject refusal{{"message", "auth code is invalid"}, {"data", QJsonObject{{"code", 26010}}}};
  // A row changes either the IoT gateway's settings or one scripted answer and leaves the other
  // empty, so each refusal has a single cause.
  const struct {
    const char* name;
    QJsonObject iot;
    QJsonObject scripts;
    int code;
    QString msg;
  } cases[] = {
      {"oauth login refused", {}, {{kOauthLogin, QJsonObject{{"json", refusal}}}}, 26010,
       "1auth code is invalid26010"},
      {"country not expected", {{"countryCode", "86"}}, {}, 2, "1get oa regin error2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!c.iot.isEmpty()) {
      ASSERT_TRUE(env_->setIot(c.iot));
    }
    if (!c.scripts.isEmpty()) {
      ASSERT_TRUE(env_->scriptIot(c.scripts));
    }
    const Result r = call("LoginPassword", Q_ARG(QString, "13800000000"), Q_ARG(QString, "correct horse"),
                          Q_ARG(QString, "86"), Q_ARG(bool, false));
    // The vendor login itself succeeded, hence 3 rather than 2, and the new service token stays in
    // the profile while the SDK's own values keep their old ones.
    EXPECT_EQ(r.rtn, 3);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.msg);
    // A region failure ends the chain before the OAuth login is requested, so the count is 0 in
    // that row and 1 where the login itself refuses.
    EXPECT_EQ(env_->iotRequests(kOauthLogin).size(), c.scripts.isEmpty() ? 0 : 1);
    EXPECT_EQ(UserProfile::serviceToken(), "svc-token-cn");
    EXPECT_EQ(UserProfile::refreshToken(), "old-refresh");
    EXPECT_EQ(UserProfile::identityId(), "old-identity");
    EXPECT_FALSE(QFile::exists(QivAppFS::getUserDataDir() + "/config.json"));
  }
}

TEST_F(LoginWorkerTest, EmptyServiceTokenSetsOnlyTheRefreshToken) {
  const Result r = call("LoginPassword", Q_ARG(QString, "only@x.test"), Q_ARG(QString, "pw-refresh-only"),
                        Q_ARG(QString, "1"), Q_ARG(bool, true));
  ASSERT_EQ(r.rtn, 0) << r.msg.toStdString();
  // The sign-in still ends with rtn 0. The earlier service token survives while the refresh token
  // is replaced, so the two are stored independently.
  EXPECT_EQ(UserProfile::serviceToken(), "old-service");
  EXPECT_EQ(UserProfile::refreshTokenQiv(), "qiv-refresh-only");
}

TEST_F(LoginWorkerTest, SendUrlsEncodeValuesAndKeepDoubledAmpersand) {
  Result r = call("LoginSendMobile", Q_ARG(QString, "2025550100"), Q_ARG(QString, "1"), Q_ARG(bool, true));
  ASSERT_EQ(r.rtn, 4) << r.msg.toStdString();
  r = call("LoginSendEmail", Q_ARG(QString, "a+b@x.test"), Q_ARG(bool, true));
  ASSERT_EQ(r.rtn, 6) << r.msg.toStdString();
  const QList<QJsonObject> reqs = env_->requests();
  // Each overseas send makes its own region lookup first, so the sends themselves are at indexes 1
  // and 3.
  ASSERT_EQ(reqs.size(), 4);
  EXPECT_EQ(reqs[1].value("path").toString(), "/us/oauth/enter/v2/send/mobile");
  EXPECT_EQ(reqs[1].value("method").toString(), "GET");
  // Compared as raw text, because a parsed query would hide the doubled ampersand.
  EXPECT_EQ(reqs[1].value("raw_query").toString(), "mobile=2025550100&&countryCode=1");
  EXPECT_EQ(reqs[3].value("path").toString(), "/us/oauth/enter/v2/send/email");
  // The parsed value is compared here to show that the plus sign survives the trip; left unencoded
  // in a query, it is commonly read as a space.
  EXPECT_EQ(reqs[3].value("query").toObject().value("email").toString(), "a+b@x.test");
}

TEST_F(LoginWorkerTest, UnansweredSendIsAbortedAtTheBound) {
  // Short enough to keep the test quick, and well inside the 40000 ms for which call() waits.
  LoginWorker::setRequestTimeoutMs(1500);
  ASSERT_TRUE(env_->script({{"send_mobile", QJsonObject{{"hang", true}}}, {"send_email", QJsonObject{{"hang", true}}}}));
  Result r = call("LoginSendMobile", Q_ARG(QString, "2025550100"), Q_ARG(QString, "1"), Q_ARG(bool, true));
  EXPECT_EQ(r.rtn, 5);
  // 5 is Qt's OperationCanceledError, the result of aborting the request. The "Parse error" rows
  // of the table also give 5 for a send, so the message is what tells them apart.
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.msg, "network error 5");
  r = call("LoginSendEmail", Q_ARG(QString, "a+b@x.test"), Q_ARG(bool, true));
  EXPECT_EQ(r.rtn, 7);
  EXPECT_EQ(r.code, 5);
  // The sign-in POSTs have the same bound.
  ASSERT_TRUE(env_->script({{"login_pwd", QJsonObject{{"hang", true}}}}));
  r = call("LoginPassword", Q_ARG(QString, "13800000000"), Q_ARG(QString, "correct horse"), Q_ARG(QString, "86"),
           Q_ARG(bool, false));
  EXPECT_EQ(r.rtn, 2);
  EXPECT_EQ(r.code, 5);
}

TEST_F(LoginWorkerTest, LogCarriesNoPasswordCodeOrToken) {
  // Must exist before the first call so that the whole sign-in is captured.
  qivtest::MessageCapture capture;
  Result r = call("LoginPassword", Q_ARG(QString, "13800000000"), Q_ARG(QString, "correct horse"),
                  Q_ARG(QString, "86"), Q_ARG(bool, false));
  ASSERT_EQ(r.rtn, 0);
  r = call("LoginSendMobile", Q_ARG(QString, "2025550100"), Q_ARG(QString, "1"), Q_ARG(bool, true));
  r = call("LoginMobile", Q_ARG(QString, "2025550100"), Q_ARG(QString, "1"), Q_ARG(QString, "654321"),
           Q_ARG(bool, false));
  // Success matters here: it shows that the worker really handled the code and the tokens the log
  // is searched for.
  ASSERT_EQ(r.rtn, 8);
  capture.stop();
  const QString log = capture.joined();
  EXPECT_TRUE(log.contains("loginUrl")) << log.toStdString();  // the capture did see the worker
  // Some entries are only the start of a value, so that "svc-token", for example, also catches
  // "svc-token-cn".
  for (const char* secret : {"correct horse", "654321", "svc-token", "qiv-refresh", "oauth-code-0001",
                             signintest::kIotRefreshPrefix, signintest::kIotIdentity, "a1f0c3e5b7d9"})
    EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(LoginWorkerTest, ErrorTextsAndTheirAbsence) {
  // Called directly from the test's thread, which is possible here because no call has been queued
  // and the worker is idle.
  EXPECT_EQ(worker_->getErrorMessage(20007), "user not exists");
  EXPECT_EQ(worker_->getErrorMessage(10010),
            "The verification code already exists, please use the one you have received");
  EXPECT_TRUE(worker_->getErrorMessage(21000).contains("\"Forgot Password\""));
  // An empty text is a meaningful result: for 20005 the table shows the server's own message being
  // reported instead. A text added for one of these codes would change what such a failure
  // displays.
  for (int code : {10005, 10009, 20003, 20004, 20005, 20008, 20009, 20011, 20012, 20013, 0})
    EXPECT_TRUE(worker_->getErrorMessage(code).isEmpty()) << code;
}
