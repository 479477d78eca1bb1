// The log-service producer against the stand-in log service, which checks
// digest, signature and token on its own and decodes what arrives.
#include <gtest/gtest.h>
#include <lz4.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "CloudFixture.h"
#include "LogProducer.h"
#include "LogServiceClient.h"

namespace {

// Null until Env::SetUp has run, so Options() and the other helpers that read it may be called
// only from inside a test, not from a static initialiser.
qivtest::CloudFixture* g_cloud = nullptr;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    qivtest::CloudFixture::Options o;
    o.services = {"log_service"};
    o.lifetimeSeconds = 300;
    g_cloud = new qivtest::CloudFixture(o);
  }
  void TearDown() override {
    delete g_cloud;
    g_cloud = nullptr;
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// The stand-in's credentials (the API gateway's defaults).
const char kKeyId[] = "STS.key-0001";
const char kSecret[] = "sts-secret-0001";
const char kToken[] = "sts-token-0001";
const char kProject[] = "vision-log";
const char kLogstore[] = "client";
const char kHost[] = "vision-log.logs.test";

// Builds a group with a single log of one pair, "content" and the text, and returns it serialised
// and compressed. The buffer outlives the group, which is destroyed here; the caller has to
// release it with free_lz4_log_buf.
lz4_log_buf* MakeBuffer(const std::string& text, uint32_t time) {
  log_group* g = log_group_create();
  add_source(g, "127.0.0.1", 9);
  add_topic(g, "app log", 7);
  char key[] = "content";
  char* keys[] = {key};
  size_t key_lens[] = {7};
  // The array below holds plain char pointers, which a const string cannot supply, so the text is
  // copied into a local string that lives until the group is serialised.
  std::string value = text;
  char* values[] = {&value[0]};
  size_t value_lens[] = {value.size()};
  add_log_full(g, time, 1, keys, key_lens, values, value_lens);
  lz4_log_buf* b = serialize_to_proto_buf_with_malloc_lz4(g);
  log_group_destroy(g);
  return b;
}

post_log_options Options() {
  post_log_options o;
  o.ca_file = g_cloud->caFile();
  o.connect_to = logtest::ConnectTo(*g_cloud, kHost);
  // Generous: a loaded machine under a sanitizer may take seconds for a
  // TLS handshake with the stand-in. The time-out's own tests set theirs.
  o.timeout_ms = 60000;
  o.connect_timeout_ms = 60000;
  return o;
}

// Returns the error text of the result, empty if it carries none, so callers compare with "" for
// success. A result without an error text must also have status 200. The defaults are evaluated at
// each call, by which time g_cloud is set.
std::string Post(lz4_log_buf* b, const char* secret = kSecret, const char* token = kToken,
                 const post_log_options& o = Options(), const char* project = kProject) {
  post_log_result* r = post_logs_from_lz4buf_ex(kHost, kKeyId, secret, token, project, kLogstore, b, o);
  // Copied into a string because the result is destroyed before the return.
  std::string err = r && r->errorMessage ? r->errorMessage : "";
  if (r && !r->errorMessage) {
    EXPECT_EQ(r->statusCode, 200);
  }
  post_log_result_destroy(r);
  return err;
}

class LogProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_cloud && g_cloud->ok()) << (g_cloud ? g_cloud->error() : "");
    // Clears the delay and forced status an earlier test may have left behind; the slow-service
    // test ends with 503 still in force.
    ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 0));
  }
};

// Needs no service: the bytes are compared with a message written out by hand, then compressed and
// unpacked again.
TEST(LogGroupForm, CompactBinaryFormAndLz4Block) {
  log_group* g = log_group_create();
  add_source(g, "src", 3);
  add_topic(g, "tp", 2);
  char k[] = "k", v[] = "vv";
  char* keys[] = {k};
  char* values[] = {v};
  size_t kl[] = {1}, vl[] = {2};
  add_log_full(g, 300, 1, keys, kl, values, vl);
  // topic (1), source (2), one log (3) with time 300 (varint ac 02) and one pair.
  const std::string want("\x0a\x02tp\x12\x03src\x1a\x0c\x08\xac\x02\x12\x07\x0a\x01k\x12\x02vv", 23);
  // The 23 bytes are 4 for the topic (tag, length, "tp"), 5 for the source and 14 for the log:
  // tag, length 12, then 3 for the time, 2 for the pair's header, 3 for "k" and 4 for "vv". Time
  // 300 is 2 * 128 + 44, so its low seven bits with the continuation bit give ac, followed by 02.
  EXPECT_EQ(logservice::SerializeRaw(g), want);
  lz4_log_buf* b = serialize_to_proto_buf_with_malloc_lz4(g);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->raw_length, want.size());
  // An LZ4 block does not store its unpacked size, so raw_length has to travel with it and sizes
  // the target here.
  std::string back(b->raw_length, '\0');
  // The return value is the number of bytes unpacked, or negative for a damaged block, so one
  // comparison covers both a failure and a wrong length.
  EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(b->data), &back[0], static_cast<int>(b->length),
                                static_cast<int>(back.size())),
            static_cast<int>(want.size()));
  EXPECT_EQ(back, want);
  free_lz4_log_buf(b);
  log_group_destroy(g);

  // A group without logs is not serialised.
  g = log_group_create();
  EXPECT_EQ(serialize_to_proto_buf_with_malloc_lz4(g), nullptr);
  log_group_destroy(g);
  // Digest and signature are the usual ones (RFC 1321 / RFC 2202 vectors).
  EXPECT_EQ(logservice::BodyMd5(reinterpret_cast<const unsigned char*>("abc"), 3), "900150983CD24FB0D6963F7D28E17F72");
  // The 20-byte HMAC-SHA1 digest in Base64, which makes 28 characters including one padding sign.
  EXPECT_EQ(logservice::Sign("key", "The quick brown fox jumps over the lazy dog"), "3nybhbi3iqa8ino29wqQcBydtNk=");
}

TEST_F(LogProducer, GroupsArriveDecodedWithTopicSourceTimeAndPair) {
  std::string big;
  // Each entry has 13 characters, so the text is 5200 long and repeats every 7 entries. That gives
  // LZ4 plenty to match, and the compressed form has to stay below 1300 bytes.
  for (int i = 0; i < 400; ++i) big += "{\"sample\":" + std::to_string(i % 7) + "},";
  for (const std::string& text : {std::string("{\"method\":\"hello\"}"), big}) {
    lz4_log_buf* b = MakeBuffer(text, 1700000123);
    ASSERT_NE(b, nullptr);
    if (text.size() > 1000) {
      EXPECT_LT(b->length, text.size() / 4);  // compressed
    }
    EXPECT_EQ(Post(b), "");
    free_lz4_log_buf(b);
  }
  auto groups = logtest::Groups(*g_cloud);
  // The service's log may already hold groups from before this test, so the count is only a lower
  // bound and the two groups posted here are taken from the end.
  ASSERT_GE(groups.size(), 2u);
  const auto& g = groups[groups.size() - 2];
  EXPECT_EQ(g.project, kProject);
  EXPECT_EQ(g.logstore, kLogstore);
  EXPECT_EQ(g.topic, "app log");
  EXPECT_EQ(g.source, "127.0.0.1");
  ASSERT_EQ(g.logs.size(), 1u);
  EXPECT_EQ(g.logs[0].time, 1700000123);
  ASSERT_EQ(g.logs[0].contents.size(), 1u);
  EXPECT_EQ(g.logs[0].Get("content"), "{\"method\":\"hello\"}");
  EXPECT_EQ(groups.back().logs[0].Get("content"), big);
}

TEST_F(LogProducer, RefusedCredentialsUntrustedServerAndBadNamesGiveAnErrorText) {
  lz4_log_buf* b = MakeBuffer("{}", 1);
  // Refusals add up over the whole run. The count before the posts is therefore the index of the
  // first new one.
  size_t refused = logtest::Refusals(*g_cloud).size();
  std::string err = Post(b, "wrong-secret");
  EXPECT_NE(err.find("http status 401"), std::string::npos) << err;
  err = Post(b, kSecret, "other-token");
  EXPECT_NE(err.find("http status 401"), std::string::npos) << err;
  auto reasons = logtest::Refusals(*g_cloud);
  ASSERT_EQ(reasons.size(), refused + 2);
  EXPECT_EQ(reasons[refused], "SignatureNotMatch");

  // Without the test CA the server is not trusted: nothing reaches it.
  post_log_options o = Options();
  o.ca_file.clear();
  err = Post(b, kSecret, kToken, o);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(logtest::Refusals(*g_cloud).size(), refused + 2);

  // Names that would change the address are refused before sending.
  EXPECT_EQ(Post(b, kSecret, kToken, Options(), "vision-log/../x"), "bad name");
  // Called directly because Post() always uses kHost; the result then has to be destroyed here.
  post_log_result* r = post_logs_from_lz4buf_ex("evil.test/x?", kKeyId, kSecret, kToken, kProject, kLogstore, b,
                                                Options());
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->errorMessage, "bad host");
  post_log_result_destroy(r);
  free_lz4_log_buf(b);
}

TEST_F(LogProducer, SlowServiceEndsAtTheTimeOutOrAtOnceWhenAborted) {
  // The service answers only after this long: a post that waited for it has
  // ignored its time-out or its abort. Half of it is the margin a loaded
  // machine gets.
  const int kAnswerS = 20;
  // 20 s of delay give a limit of 10000 ms, far above the 600 ms time-out and the 300 ms abort,
  // yet clearly below the answer.
  const long kWaitedForTheAnswerMs = kAnswerS * 1000 / 2;
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, kAnswerS, 0));
  lz4_log_buf* b = MakeBuffer("{}", 1);
  post_log_options o = Options();
  o.timeout_ms = 600;
  o.connect_timeout_ms = 0;
  auto t0 = std::chrono::steady_clock::now();
  std::string err = Post(b, kSecret, kToken, o);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(err.empty());
  EXPECT_LT(ms, kWaitedForTheAnswerMs);

  // Written by the stopper thread while the post may be reading it, hence atomic. It is declared
  // outside the thread because both sides only hold a reference or pointer to it.
  std::atomic<bool> abort{false};
  // Back to a minute, so an end within the limit can come only from the abort and not from the
  // time-out.
  o.timeout_ms = 60000;
  o.connect_timeout_ms = 60000;
  o.abort = &abort;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    abort.store(true);
  });
  t0 = std::chrono::steady_clock::now();
  err = Post(b, kSecret, kToken, o);
  ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Joined before an ASSERT can leave the function, since destroying a joinable thread terminates
  // the program.
  stopper.join();
  EXPECT_FALSE(err.empty());
  EXPECT_LT(ms, kWaitedForTheAnswerMs);
  ASSERT_TRUE(logtest::SetBehaviour(*g_cloud, 0, 503));
  // Fresh options are needed: o still points at the abort flag, which is set by now.
  err = Post(b, kSecret, kToken, Options());
  EXPECT_NE(err.find("http status 503"), std::string::npos) << err;
  free_lz4_log_buf(b);
}

}  // namespace
