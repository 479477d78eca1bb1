// Envelope, headers, signature, codecs and the HTTPS transport.
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <clocale>
#include <cstring>
#include <vector>
#include <thread>

#include "GatewayEnv.h"
#include "TestEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

using namespace gwtest;

// Every time libcurl reads a certificate bundle of its own into a
// connection's store: these definitions come before the crypto library's,
// count the call and pass it on.
std::atomic<int> g_bundle_loads{0};
// The C linkage gives this definition the library's own symbol name, so the dynamic linker binds
// calls from other libraries to it. It has to keep the exact signature and return the real result,
// or certificate checks would behave differently under test.
extern "C" int X509_STORE_load_file(X509_STORE* store, const char* file) {
  ++g_bundle_loads;
  using Fn = int (*)(X509_STORE*, const char*);
  // RTLD_NEXT looks past this program to the next definition; a plain lookup could find this
  // function again and recurse without end. The static is set once, and its initialisation is
  // thread-safe, which matters for the test with eight threads.
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "X509_STORE_load_file"));
  // Zero is the library's failure value, so a symbol that cannot be found looks like a bundle that
  // could not be loaded.
  return real ? real(store, file) : 0;
}
// A directory of certificates adds to the same counter as a file, so neither way of reading the
// trust on a connection goes unnoticed.
extern "C" int X509_STORE_load_path(X509_STORE* store, const char* path) {
  ++g_bundle_loads;
  using Fn = int (*)(X509_STORE*, const char*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "X509_STORE_load_path"));
  return real ? real(store, path) : 0;
}
// Every store built on the system's authorities (the shared store's making).
std::atomic<int> g_stores_built{0};
// Counted apart from the bundle reads: one test expects exactly one store built but no further
// reads per connection. The counters are atomic because requests run on several threads.
extern "C" int X509_STORE_set_default_paths(X509_STORE* store) {
  ++g_stores_built;
  using Fn = int (*)(X509_STORE*);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "X509_STORE_set_default_paths"));
  return real ? real(store) : 0;
}

namespace {

// Milliseconds since 1970, as handed to the wall clock. Tests set it before installing fakeClock,
// so dates in headers are fixed and can be compared as text.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

// Runs openssl on the given stdin bytes, returns its output without the trailing newline.
std::string opensslOut(const std::string& args, const std::string& input) {
  // The input goes through a file, so newlines, quotes and NUL bytes in it never meet the shell's
  // parsing. The arguments are pasted in unquoted, which lets callers append further pipeline
  // stages such as a base64 step.
  qivtest::TempDir dir;
  qivtest::writeFile(dir.file("in"), input);
  std::string out;
  EXPECT_EQ(qivtest::runCommand("cat '" + dir.file("in") + "' | openssl " + args, &out), 0) << args;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Environment, region and clock source are process-wide, so each test starts from no stage and the
// Shanghai region. The clock goes back to the real one afterwards, or later tests would run at a
// frozen time.
class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Quellix_SetEnvironment("");
    Quellix_SetDomain(Zanx_Region_Shanghai);
  }
  void TearDown() override {
    ZanClock_SetWallSource(nullptr);
    Quellix_SetEnvironment("");
  }
};

TEST_F(SigningTest, HmacAndBase64MatchOpenssl) {
  const std::string text = "POST\napplication/json; charset=utf-8\n\nx\nd\nx-ca-key:k\n/p?a=b c";
  EXPECT_EQ(HmacSha256Base64("s3cr3t", text),
            opensslOut("dgst -sha256 -hmac s3cr3t -binary | openssl base64 -A", text));
  // With -r openssl prints the digest first and a file name after it; cut keeps the digest alone.
  EXPECT_EQ(HmacSha1Hex("k", "appKeyXclientIdY"),
            opensslOut("dgst -sha1 -hmac k -r | cut -d' ' -f1", "appKeyXclientIdY"));
  // Lengths 0 to 3 cover each padding case: nothing, two signs, one sign and none. The last input
  // states its length of 10 because it begins with a NUL, which would otherwise end it at once.
  for (const std::string& in : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                               std::string("\x00\xff\x10 binary", 10)}) {
    char out[64];
    ASSERT_TRUE(Base64::Encode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out, sizeof out));
    EXPECT_EQ(out, in.empty() ? std::string() : opensslOut("base64 -A", in));
    unsigned char back[64];
    size_t n = 0;
    // Decoding must report the byte count through n, as the decoded bytes may contain NULs and
    // have no terminator to go by.
    ASSERT_TRUE(Base64::Decode(out, std::strlen(out), back, sizeof back, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), in);
  }
}

TEST_F(SigningTest, Base64RefusesWhatDoesNotFit) {
  char small[4];
  const unsigned char three[3] = {1, 2, 3};
  EXPECT_FALSE(Base64::Encode(three, 3, small, sizeof small));  // 4 characters need 5 bytes with the NUL
  unsigned char out[16];
  // In order: three decoded bytes for a buffer of two, a length that is not a multiple of four, a
  // character outside the alphabet, padding in the middle, and seven characters with one padding
  // sign too few.
  const struct {
    const char* in;
    size_t size;
  } bad[] = {{"QUJD", 2}, {"QUJ", 16}, {"QU*D", 16}, {"Q=JD", 16}, {"QUJDRA=", 16}};
  for (const auto& b : bad) {
    // The filler value makes a write visible: a decoder that stored bytes before it noticed the
    // bad input would change the first one.
    std::memset(out, 0x55, sizeof out);
    EXPECT_FALSE(Base64::Decode(b.in, std::strlen(b.in), out, b.size)) << b.in;
    EXPECT_EQ(out[0], 0x55) << "nothing written for " << b.in;
  }
}

TEST_F(SigningTest, EnvelopeCarriesVersionTokenAndRandomId) {
  std::string body;
  // Null parameters and an empty token leave their members out altogether, not present as empty
  // ones, and a null version falls back to 1.0.2.
  make_http_body(nullptr, "", nullptr, body);
  cJSON* root = cJSON_Parse(body.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(str(root, "request.apiVer"), "1.0.2");
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "request"), "iotToken"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(root, "params"), nullptr);
  EXPECT_EQ(str(root, "version"), "1.0");
  const std::string id = str(root, "id");
  EXPECT_EQ(id.size(), 32u);
  // Members in order: request, params (absent), id, version.
  EXPECT_STREQ(root->child->string, "request");
  EXPECT_STREQ(root->child->next->string, "id");
  cJSON_Delete(root);

  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "iotId", "d1");
  // body still holds the first envelope, so it must be replaced and not added to; a parser would
  // otherwise read the old one first.
  make_http_body(params, "tok", "2.1.4", body);
  root = cJSON_Parse(body.c_str());
  EXPECT_EQ(str(root, "request.iotToken"), "tok");
  EXPECT_EQ(str(root, "request.apiVer"), "2.1.4");
  EXPECT_EQ(str(root, "params.iotId"), "d1");
  // The id is drawn anew for each envelope.
  EXPECT_NE(str(root, "id"), id);
  cJSON_Delete(root);
}

TEST_F(SigningTest, HeadersAndSignatureFollowTheGatewayRules) {
  g_now = 1765700000123LL;  // Sun, 14 Dec 2025 08:13:20 GMT
  ZanClock_SetWallSource(&fakeClock);
  HttpHeaderMap h;
  // The last argument chooses between the octet-stream content type and, further down, the form
  // type with its extra appKey header.
  make_http_header("/vision/customer/stream/query", "", "key1", "sec1", h, false);
  EXPECT_EQ(h["x-ca-key"], "key1");
  EXPECT_EQ(h["x-ca-nonce"].size(), 32u);
  EXPECT_EQ(h["date"], "Sun, 14 Dec 2025 08:13:20 GMT");
  EXPECT_EQ(h["x-ca-signature-method"], "HmacSHA256");
  EXPECT_EQ(h["x-ca-signature-headers"], "x-ca-key,x-ca-nonce,x-ca-signature-method");
  EXPECT_EQ(h["content-type"], "application/octet-stream; charset=utf-8");
  EXPECT_EQ(h["accept"], "application/json; charset=utf-8");
  EXPECT_EQ(h["x-ca-version"], "1");
  // Absence is checked with count, because the map's index operator would insert an empty entry
  // and so create the header being looked for.
  EXPECT_EQ(h.count("appKey"), 0u);
  EXPECT_EQ(h.count("x-ca-stage"), 0u);
  // One line each for method, accept, an empty field, content type and date, then the covered
  // headers in the order the signature-headers list names them, then the path without a newline.
  // The nonce is random, so it is taken from the header map; the body of such a request is not
  // part of the text.
  const std::string expected_text = "POST\napplication/json; charset=utf-8\n\napplication/octet-stream; charset=utf-8\n"
                                    "Sun, 14 Dec 2025 08:13:20 GMT\nx-ca-key:key1\nx-ca-nonce:" +
                                    h["x-ca-nonce"] +
                                    "\nx-ca-signature-method:HmacSHA256\n/vision/customer/stream/query";
  EXPECT_EQ(h["x-ca-signature"], opensslOut("dgst -sha256 -hmac sec1 -binary | openssl base64 -A", expected_text));

  // Form requests sign "?" and the body before form encoding.
  HttpHeaderMap f;
  make_http_header("/api/prd/login.json", "loginRequest={\"a\": \"b c\"}", "key1", "sec1", f, true);
  EXPECT_EQ(f["appKey"], "key1");
  EXPECT_EQ(f["content-type"], "application/x-www-form-urlencoded; charset=utf-8");
  // The signature is compared with this code's own HMAC here, which is enough because the first
  // test checks that HMAC against openssl.
  EXPECT_EQ(f["x-ca-signature"], HmacSha256Base64("sec1", signing_text("/api/prd/login.json",
                                                                       "loginRequest={\"a\": \"b c\"}", f, true)));
  EXPECT_NE(signing_text("/p", "x=1", f, true).find("\n/p?x=1"), std::string::npos);

  // The environment must match TEST or PRE exactly: lower case or a trailing space sends no stage
  // header at all. A null stage stands for that absence.
  const struct {
    const char* env;
    const char* stage;
  } stages[] = {{"TEST", "TEST"}, {"PRE", "PRE"}, {"test", nullptr}, {"", nullptr}, {"PRE ", nullptr}};
  for (const auto& s : stages) {
    Quellix_SetEnvironment(s.env);
    HttpHeaderMap m;
    make_http_header("/p", "", "k", "s", m, false);
    if (s.stage)
      EXPECT_EQ(m["x-ca-stage"], s.stage) << s.env;
    else
      EXPECT_EQ(m.count("x-ca-stage"), 0u) << s.env;
  }
}

TEST_F(SigningTest, LogServiceHeadersAreSignedWithHmacSha1) {
  g_now = 1765700000123LL;  // Sun, 14 Dec 2025 08:13:20 GMT
  ZanClock_SetWallSource(&fakeClock);
  HttpHeaderMap h;
  make_log_header("proj.log.example.test", "/logstores/app_log/shards/lb", 1234, "kid7", "ksecret", "tok-9", h);
  EXPECT_EQ(h["Date"], "Sun, 14 Dec 2025 08:13:20 GMT");
  EXPECT_EQ(h["Host"], "proj.log.example.test");
  EXPECT_EQ(h["x-log-apiversion"], "0.6.0");
  EXPECT_EQ(h["x-log-bodyrawsize"], "1234");
  EXPECT_EQ(h["x-log-signaturemethod"], "hmac-sha1");
  EXPECT_EQ(h["x-acs-security-token"], "tok-9");
  // Seven are the six headers checked above and Authorization. A missing one would have been
  // inserted empty by the index operator, but its own comparison would then have failed.
  EXPECT_EQ(h.size(), 7u);
  // Two empty lines follow the method, then the date, the x- headers in alphabetical order and the
  // path. Host is sent but not signed.
  const std::string text =
      "POST\n\n\nSun, 14 Dec 2025 08:13:20 GMT\n"
      "x-acs-security-token:tok-9\n"
      "x-log-apiversion:0.6.0\n"
      "x-log-bodyrawsize:1234\n"
      "x-log-signaturemethod:hmac-sha1\n"
      "/logstores/app_log/shards/lb";
  // The map already holds Authorization at this point, so equality also shows that the signature
  // is never fed back into the text it signs.
  EXPECT_EQ(log_signing_text("/logstores/app_log/shards/lb", h), text);
  EXPECT_EQ(h["Authorization"], "LOG kid7:" + opensslOut("dgst -sha1 -hmac ksecret -binary | openssl base64 -A", text));

  // Without a security token the header is left out, and out of the signature.
  HttpHeaderMap n;
  // A raw size of zero is still sent and signed as 0, whereas an empty token removes its line from
  // both the headers and the text.
  make_log_header("p.example.test", "/logstores/s/shards/lb", 0, "kid7", "ksecret", "", n);
  EXPECT_EQ(n.count("x-acs-security-token"), 0u);
  EXPECT_EQ(n["x-log-bodyrawsize"], "0");
  const std::string bare =
      "POST\n\n\nSun, 14 Dec 2025 08:13:20 GMT\n"
      "x-log-apiversion:0.6.0\nx-log-bodyrawsize:0\nx-log-signaturemethod:hmac-sha1\n"
      "/logstores/s/shards/lb";
  EXPECT_EQ(n["Authorization"], "LOG kid7:" + opensslOut("dgst -sha1 -hmac ksecret -binary | openssl base64 -A", bare));
}

TEST_F(SigningTest, GmtDateIsEnglishWhateverTheLocale) {
  g_now = 0;
  ZanClock_SetWallSource(&fakeClock);
  const char* old = std::setlocale(LC_TIME, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_TIME, "de_DE.UTF-8");  // may not exist here; the date must not depend on it anyway
  char buf[64];
  // The date form has a fixed width: the function returns its length, 29, without the terminating
  // NUL.
  EXPECT_EQ(GetGmtTime(buf), 29);
  EXPECT_STREQ(buf, "Thu, 01 Jan 1970 00:00:00 GMT");
  // 951782400 seconds after 1970 is midnight on 29 February 2000, a leap day in a century year,
  // which a simplified leap rule would miss.
  g_now = 951782400000LL;  // leap day 2000
  GetGmtTime(buf);
  EXPECT_STREQ(buf, "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(GetGmtTime(nullptr), -1);
  std::setlocale(LC_TIME, saved.c_str());
}

TEST_F(SigningTest, RandomTextsAndGuid) {
  const std::string a = getRandomGUID(32), b = getRandomGUID(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : a + b) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  char buf[10];
  // Filled without a NUL, so a length of 9 proves that the text is cut to the buffer and
  // terminated in its last byte. With room for it, as in the larger buffer, the whole 32
  // characters arrive.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(Quellix_GetGUID(0, buf, sizeof buf));
  EXPECT_EQ(std::strlen(buf), 9u);
  char big[64];
  EXPECT_TRUE(Quellix_GetGUID(0, big, sizeof big));
  EXPECT_EQ(std::strlen(big), 32u);
}

TEST_F(SigningTest, FormEncoding) {
  // Each row is checked in both directions. A space becomes a plus sign, the marks ~-._ stay as
  // they are, and other bytes turn into upper-case hex, so a two-byte UTF-8 letter gives two
  // escapes.
  const struct {
    const char* in;
    const char* out;
  } table[] = {{"a b", "a+b"}, {"a/b", "a%2Fb"}, {"~-._", "~-._"}, {"{\"k\":1}", "%7B%22k%22%3A1%7D"},
               {"\xc3\xa9", "%C3%A9"}, {"", ""}};
  for (const auto& t : table) {
    EXPECT_EQ(UrlEncode(t.in), t.out) << t.in;
    EXPECT_EQ(UrlDecode(t.out), t.in) << t.out;
  }
  // A percent sign without two digits after it is kept as it stands, and nothing is read past the
  // end of the text.
  EXPECT_EQ(UrlDecode("100%"), "100%");
  EXPECT_EQ(ToHex(11), 'B');
  EXPECT_EQ(FromHex('b'), 11);
}

TEST_F(SigningTest, RegionsSelectTheirAddresses) {
  Quex_SetSetting("iot.gateway.cn", "https://gw-cn");
  Quex_SetSetting("iot.gateway.sg", "https://gw-sg");
  Quex_SetSetting("iot.gateway.us", "https://gw-us");
  Quex_SetSetting("iot.gateway.de", "https://gw-de");
  Quex_SetSetting("iot.login.us", "https://oa-us");
  Quex_SetSetting("iot.login.cn", "https://oa-cn");
  // Japan, Custom and the unknown number 42 have no address of their own here and fall back to the
  // Chinese gateway.
  const struct {
    int region;
    const char* gateway;
  } table[] = {{Zanx_Region_Shanghai, "https://gw-cn"}, {Zanx_Region_Singapore, "https://gw-sg"},
               {Zanx_Region_Japan, "https://gw-cn"},    {Zanx_Region_USA, "https://gw-us"},
               {Zanx_Region_Germany, "https://gw-de"},  {Zanx_Region_Custom, "https://gw-cn"},
               {42, "https://gw-cn"}};
  for (const auto& t : table) {
    Quellix_SetDomain(static_cast<_Zanx_RegionTypes>(t.region));
    EXPECT_EQ(GetOMPAddress(), t.gateway) << t.region;
    // The Chinese address must stay the same whichever region is selected.
    EXPECT_EQ(GetChinaOMPAddress(), "https://gw-cn");
  }
  Quellix_SetDomain(Zanx_Region_USA);
  EXPECT_EQ(GetOAAddress(), "https://oa-us");
  // The login address has its own settings but the same fallback to the Chinese entry.
  Quellix_SetDomain(Zanx_Region_Custom);
  EXPECT_EQ(GetOAAddress(), "https://oa-cn");
}

// ---- against the emulated gateway --------------------------------------------

class GatewayTransportTest : public ::testing::Test {
 protected:
  // Settings and gateway behaviour are put in order before each test and again after it, since
  // tests here swap the bundle and the answers.
  void SetUp() override {
    ASSERT_TRUE(cloud().ok()) << cloud().error();
    applySettings();
    ASSERT_TRUE(behave("", ""));
  }
  void TearDown() override {
    applySettings();
    behave("", "");
  }

  // A signed gateway request for the log-service credentials; returns post's result.
  int ask(const char* key, const char* secret, std::string& answer, HttpHeaderMap* used = nullptr) {
    // Builds, signs and posts one request with a fresh nonce. Zero means only that the transfer
    // worked; a refusal by the gateway shows in the answer, so callers check both. used receives
    // the headers exactly as signed, which lets a test send them a second time.
    std::string body;
    make_http_body(nullptr, "", "1.0.0", body);
    HttpHeaderMap h;
    make_http_header("/vision/customer/zrk/token/query", "", key, secret, h, false);
    if (used) *used = h;
    return ZanxClient().post(base() + "/vision/customer/zrk/token/query", h, body, answer);
  }
  static int code(const std::string& answer) {
    // Gives -1 when the answer is not JSON or has no numeric code. The parse result needs no null
    // check, because the cJSON calls used here accept a null pointer.
    cJSON* j = cJSON_Parse(answer.c_str());
    int c = cJSON_IsNumber(cJSON_GetObjectItem(j, "code")) ? cJSON_GetObjectItem(j, "code")->valueint : -1;
    cJSON_Delete(j);
    return c;
  }
};

// Each refusal is provoked on purpose, because the other tests prove something about signing only
// if the emulator really verifies it.
TEST_F(GatewayTransportTest, EmulatorChecksTheSignatureItself) {
  std::string answer;
  ASSERT_EQ(ask(kAppKey, kAppSecret, answer), 0);
  EXPECT_EQ(code(answer), 200) << answer;

  ASSERT_EQ(ask(kAppKey, "wrong-secret", answer), 0);  // transfer works, the gateway refuses
  EXPECT_EQ(code(answer), 400);
  EXPECT_NE(answer.find("Invalid Signature"), std::string::npos) << answer;

  ASSERT_EQ(ask("99999999", kAppSecret, answer), 0);
  EXPECT_NE(answer.find("Invalid AppKey"), std::string::npos) << answer;

  // No signature headers at all.
  ASSERT_EQ(ZanxClient().post(base() + "/vision/customer/zrk/token/query", HttpHeaderMap(), "{}", answer), 0);
  EXPECT_NE(answer.find("Missing Signature"), std::string::npos) << answer;

  // The same signed request twice: the nonce is spent.
  HttpHeaderMap h;
  ASSERT_EQ(ask(kAppKey, kAppSecret, answer, &h), 0);
  std::string body;
  // This envelope gets another random id, which does not disturb the replay: outside form requests
  // the signature covers headers and path, not the body.
  make_http_body(nullptr, "", "1.0.0", body);
  ASSERT_EQ(ZanxClient().post(base() + "/vision/customer/zrk/token/query", h, body, answer), 0);
  EXPECT_NE(answer.find("Nonce Used"), std::string::npos) << answer;

  // A tampered header the signature covers.
  h["x-ca-nonce"] = getRandomGUID(32);
  ASSERT_EQ(ZanxClient().post(base() + "/vision/customer/zrk/token/query", h, body, answer), 0);
  EXPECT_NE(answer.find("Invalid Signature"), std::string::npos) << answer;
}

TEST_F(GatewayTransportTest, StageHeaderReachesTheGateway) {
  Quellix_SetEnvironment("TEST");
  std::string answer;
  ASSERT_EQ(ask(kAppKey, kAppSecret, answer), 0);
  // Read from the gateway's own log, so it shows the header as received, not just as prepared.
  EXPECT_EQ(str(requests()->last(), "headers.x-ca-stage"), "TEST");
}

TEST_F(GatewayTransportTest, TransportRefusesWhatItMustNotTrustOrCarry) {
  std::string answer;
  // Without the test CA the server's certificate is not trusted.
  Quex_SetSetting("ca_bundle", nullptr);
  // Negative results are libcurl's error codes with the sign turned, as the -63 and -28 further
  // down show, so they cannot be mistaken for a gateway code.
  EXPECT_LT(ask(kAppKey, kAppSecret, answer), 0);
  EXPECT_TRUE(answer.empty());
  // A bundle that holds no certificate adds no trust.
  qivtest::TempDir dir;
  qivtest::writeFile(dir.file("empty.pem"), "not a certificate\n");
  Quex_SetSetting("ca_bundle", dir.file("empty.pem").c_str());
  EXPECT_LT(ask(kAppKey, kAppSecret, answer), 0);
  applySettings();
  // Only https.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "rtmp://127.0.0.1:1/x", "http://127.0.0.1:1/x"})
    EXPECT_LT(ZanxClient().post(url, HttpHeaderMap(), "", answer), 0) << url;
}

// Reading the system's bundle on every connection cost each request more CPU
// than its answer (nine cameras' timelines are hundreds of requests): the
// trust is read once and shared, and still follows the bundle's file.
TEST_F(GatewayTransportTest, RequestsShareOneTrustStoreThatFollowsTheBundle) {
  // The test works on its own copy of the bundle, because it later overwrites the file and must
  // leave the real one alone.
  qivtest::TempDir dir;
  const std::string bundle = dir.file("ca.pem");
  const std::string ca = qivtest::readFile(qx::Setting("ca_bundle"));
  ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
  ASSERT_TRUE(qivtest::writeFile(bundle, ca));

  // The count sees libcurl's own reads: a handle left to its default bundle
  // reads one on its connection.
  {
    // This is the control for the zero expected further down: if the interposed functions were not
    // reached, that zero would prove nothing.
    g_bundle_loads = 0;
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, (base() + "/").c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // The option is read as a long from a variable argument list, so the cast is required and not
    // cosmetic.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(qivtest::giveUpMs(20000)));
    curl_easy_perform(curl);  // untrusted without the test CA: only the read counts
    curl_easy_cleanup(curl);
    EXPECT_GT(g_bundle_loads.load(), 0) << "libcurl's bundle reads are not seen here";
  }

  // Eight first requests at once on a bundle not seen before build one store.
  Quex_SetSetting("ca_bundle", bundle.c_str());
  // Reset before the threads start, since the requests above may have built a store already.
  g_stores_built = 0;
  {
    // Each request's outcome: the transfer's result, the answer's code and
    // how long it took, said when not every one was answered.
    struct Outcome {
      int rc = 0, code = 0;
      long long ms = 0;
    };
    std::vector<Outcome> outcomes(8);
    // A starting gate: each thread reports in and spins until all eight are there. Without it the
    // first request could finish the store before the others asked for it, and the race under test
    // would not take place.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        std::string a;
        // Each thread writes only its own element, and the vector is never resized while they run,
        // so no lock is needed.
        outcomes[i].rc = ask(kAppKey, kAppSecret, a);
        outcomes[i].code = code(a);
        outcomes[i].ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      });
    // The threads hold references to locals of this block, so they must be joined before the
    // results are read and before the block ends.
    for (std::thread& t : threads) t.join();
    int ok = 0;
    std::string said;
    for (const Outcome& o : outcomes) {
      // A request counts only if both the transfer and the gateway's answer succeeded. The details
      // are gathered for all eight, so a failure message shows at once whether one request or all
      // of them went wrong.
      ok += o.rc == 0 && o.code == 200;
      said += " (transfer " + std::to_string(o.rc) + ", code " + std::to_string(o.code) + ", " +
              std::to_string(o.ms) + " ms)";
    }
    EXPECT_EQ(ok, 8) << "the requests:" << said;
  }
  // Exactly one: more would mean that several threads each built a store for the same new bundle.
  EXPECT_EQ(g_stores_built.load(), 1);

  std::string answer;
  // Cleared after the store was built, so only reads caused by these three requests count.
  g_bundle_loads = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ask(kAppKey, kAppSecret, answer), 0);
    EXPECT_EQ(code(answer), 200) << answer;
  }
  EXPECT_EQ(g_bundle_loads.load(), 0) << "a bundle read per connection";
  // The same file, rewritten without the test CA: no longer trusted; and
  // back again.
  ASSERT_TRUE(qivtest::writeFile(bundle, "not a certificate\n"));
  // The setting still names the same path, so only a look at the file itself can reveal the
  // change. A store kept without that look would go on trusting the old certificate.
  EXPECT_LT(ask(kAppKey, kAppSecret, answer), 0);
  EXPECT_TRUE(answer.empty());
  // Restoring the content must bring the trust back, so a failed load may not be remembered for
  // the path.
  ASSERT_TRUE(qivtest::writeFile(bundle, ca));
  ASSERT_EQ(ask(kAppKey, kAppSecret, answer), 0);
  EXPECT_EQ(code(answer), 200) << answer;
}

TEST_F(GatewayTransportTest, HugeAndSlowAnswersEndTheTransfer) {
  ASSERT_TRUE(behave("/vision/customer/zrk/token/query", R"({"big": 17000000})"));
  std::string answer;
  // Its length is announced: refused before any of it is read.
  EXPECT_EQ(ask(kAppKey, kAppSecret, answer), -63);  // maximum file size exceeded
  EXPECT_TRUE(answer.empty());
  // A small answer afterwards must come through whole, 1000 bytes, which shows that the refusal
  // concerned the size and left nothing behind in later transfers.
  ASSERT_TRUE(behave("/vision/customer/zrk/token/query", R"({"big": 1000})"));
  EXPECT_EQ(ask(kAppKey, kAppSecret, answer), 0);
  EXPECT_EQ(answer.size(), 1000u);

  ASSERT_TRUE(behave("/vision/customer/zrk/token/query", R"({"delay": 5})"));
  // The limit is set well below the delay, so the transfer has to end by the client's own timeout
  // and not by an answer.
  GetUrl_SetTimeoutMsForTest(300);
  EXPECT_EQ(ask(kAppKey, kAppSecret, answer), -28);  // operation timed out
}

}  // namespace
