/*
 * Exercises the transport's C interface with no camera at the other end: the tests hand in
 * signalling texts themselves and check return codes, ids, offers, candidates and failure reports.
 * What the transport sends back arrives through callbacks, which store it in PeerConnRecorder
 * under its mutex; helpers here wait on that record for the offer or the report of one session.
 * The inherited fixture empties the record before a test and calls exit after it, but init is left
 * to the test, since connect gives -1 without it. Ids start at 2 after an init that follows an
 * exit, which is why literal ids appear in the checks.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "RtcLog.h"
#include "ThreadWakeups.h"
#include "PeerConnRecorder.h"
#include "common/SdkSettings.h"
#include "peerconn/PeerConnectionSdk.h"

namespace {

// Reads json[outer][key], or json[key] when outer is null, as text. Numbers go through valueint,
// so a code of 1604 comes back as "1604" and compares like a string. The markers "<unparsed>" and
// "<absent>" keep a missing member apart from one that is present but empty, such as iotId in the
// offer. Booleans, objects and arrays also give "<absent>".
std::string Member(const std::string& json, const char* outer, const char* key) {
  cJSON* root = cJSON_Parse(json.c_str());
  if (!root) return "<unparsed>";
  const cJSON* obj = outer ? cJSON_GetObjectItemCaseSensitive(root, outer) : root;
  const cJSON* item = obj ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
  std::string out = "<absent>";
  if (cJSON_IsString(item)) out = item->valuestring;
  if (cJSON_IsNumber(item)) out = std::to_string(item->valueint);
  cJSON_Delete(root);
  return out;
}

// Returns the rest of the first line that starts with prefix. Searching for the line break plus
// the prefix rules out a match in mid-line, and also means the very first line of the SDP is never
// found. With prefix "a=ice-ufrag:" (12 characters) the value starts at p + 14, and
// "a=ice-ufrag:dead" gives "dead". If no line break follows, the count becomes huge and substr
// stops at the end of the text.
std::string LineValue(const std::string& sdp, const std::string& prefix) {
  const size_t p = sdp.find("\r\n" + prefix);
  if (p == std::string::npos) return "<absent>";
  const size_t s = p + 2 + prefix.size();
  return sdp.substr(s, sdp.find("\r\n", s) - s);
}

// The server name is the word "null", not an empty string; port and key stay zeroed.
_peerConn_stuninfo NoStun() {
  _peerConn_stuninfo s{};
  strcpy(s.stun_server, "null");
  return s;
}

// Adds waiting lookups to the loopback fixture. Both take the recorder's mutex through WaitFor,
// and that mutex is not recursive, so a test must not hold it when it calls them. On a timeout
// they return an empty string rather than failing, so the caller has to check for that.
class PeerConnSdk : public LoopbackPeerConnTest {
 protected:
  // The offer (type-0 "offerSdp") of a session, waited for.
  std::string Offer(const std::string& session) {
    auto& r = PeerConnRecorder::Get();
    std::string offer;
    r.WaitFor([&] {
      for (const auto& s : r.signals) {
        if (s.sessionId == session && s.type == 0 && Member(s.json, "params", "messageType") == "offerSdp") {
          // The text is copied while the lock is held, because a callback on another thread may
          // grow the vector and move its elements.
          offer = s.json;
          return true;
        }
      }
      return false;
    });
    return offer;
  }
  // Finds the first type-1 signal of the session, the failure report. When a session id is used
  // for two connections in one test, the earlier report is the one returned.
  std::string Report(const std::string& session) {
    auto& r = PeerConnRecorder::Get();
    std::string report;
    r.WaitFor([&] {
      for (const auto& s : r.signals) {
        if (s.sessionId == session && s.type == 1) {
          report = s.json;
          return true;
        }
      }
      return false;
    });
    return report;
  }
};

}  // namespace

TEST_F(PeerConnSdk, CallsBeforeInitAndIds) {
  _peerConn_stuninfo stun = NoStun();
  char sid[] = "s-before";
  char text[] = "playback:pause";
  // An answer handed in before init is not kept for a later connection.
  std::string early = "{\"params\":{\"messageType\":\"answerSdp\",\"sessionId\":\"s-before\",\"sdp\":\"v=0\"}}";
  // Before init the calls that name or create a connection answer -1, while sendData and
  // handleSignalMsg return 0 and do nothing that shows later.
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), -1);
  EXPECT_EQ(Zan_peerConn_getConnectType(2), -1);
  EXPECT_EQ(Zan_peerConn_close(2), -1);
  EXPECT_EQ(Zan_peerConn_sendData(2, text, 0), 0);
  EXPECT_EQ(Zan_peerConn_handleSignalMsg(&early[0]), 0);

  _peerConn_callback cb = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), 2);
  char sid2[] = "s-second";
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid2, 1, true, 2), 3);
  EXPECT_EQ(Zan_peerConn_getConnectType(2), -1);  // no candidate pair yet
  // Ids such as 0 and -5 are refused at once with -1. An id that merely matches no connection,
  // like 99 below, still gives 0, so a 0 from close does not prove that the connection existed.
  EXPECT_EQ(Zan_peerConn_close(0), -1);
  EXPECT_EQ(Zan_peerConn_close(-5), -1);
  // Closing an unknown id touches no connection: when the close of 2 (queued
  // after it) has reported, 3 is still open.
  EXPECT_EQ(Zan_peerConn_close(99), 0);
  EXPECT_EQ(Zan_peerConn_close(2), 0);
  const std::string report = Report("s-before");
  EXPECT_EQ(Member(report, "params", "code"), "1604");  // the early answer was not applied
  {
    auto& r = PeerConnRecorder::Get();
    std::lock_guard<std::mutex> l(r.mu);
    for (const auto& sig : r.signals) EXPECT_FALSE(sig.sessionId == "s-second" && sig.type == 1) << sig.json;
  }

  // A second init keeps the running unit: ids go on.
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  // Id 4 rather than 2 shows that the counter was not started afresh. The session name can be used
  // again because connection 2 was closed above.
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), 4);

  EXPECT_EQ(Zan_peerConn_exit(), 0);
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), -1);
  EXPECT_EQ(Zan_peerConn_close(2), -1);
}

TEST_F(PeerConnSdk, OfferCarriesExtdataAndCandidatesAreSignalled) {
  _peerConn_callback cb = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  _peerConn_stuninfo stun = NoStun();
  char sid[] = "cam-offer-1";
  ASSERT_EQ(Zan_peerConn_connect(&stun, sid, 0, false, 77), 2);
  const std::string offer = Offer(sid);
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(Member(offer, nullptr, "version"), "1.0.1");
  EXPECT_EQ(Member(offer, "params", "clientId"), sid);
  EXPECT_EQ(Member(offer, "params", "sessionId"), sid);
  EXPECT_EQ(Member(offer, "params", "clientType"), "pc");
  EXPECT_EQ(Member(offer, "params", "channelType"), "websocket");
  EXPECT_EQ(Member(offer, "params", "iotId"), "");
  const std::string sdp = Member(offer, "params", "sdp");
  const std::string pwd = LineValue(sdp, "a=ice-pwd:");
  const std::string group = LineValue(sdp, "a=ssrc-group:");
  ASSERT_EQ(pwd.size(), 24u);
  ASSERT_EQ(LineValue(sdp, "a=ice-ufrag:").size(), 4u);
  // Checked before the HMAC, which would otherwise be computed over the marker text.
  ASSERT_NE(group, "<absent>");
  unsigned char mac[20];
  unsigned int n = 0;
  // The expected extdata is HMAC-SHA1 over the text after "a=ssrc-group:", keyed with the offer's
  // own ice-pwd. Both inputs are taken from the SDP, so the check holds for whatever random values
  // this offer carries.
  HMAC(EVP_sha1(), pwd.data(), static_cast<int>(pwd.size()), reinterpret_cast<const unsigned char*>(group.data()),
       group.size(), mac, &n);
  char hex[41];
  // Each byte becomes two lower-case hex digits plus a terminator that the next round overwrites.
  // The last round (i = 19) writes at 38, 39 and 40, hence the 41 characters.
  for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02x", mac[i]);
  EXPECT_EQ(LineValue(sdp, "a=extdata:"), std::string(hex) + "_0.8.5");
  EXPECT_EQ(sdp.substr(sdp.size() - 2), "\r\n");
  // An SDP announces its DTLS certificate in a=fingerprint, so its absence means that the offer
  // proposes no DTLS.
  EXPECT_EQ(sdp.find("a=fingerprint"), std::string::npos);

  // Host candidates follow as their own messages (loopback only here).
  auto& r = PeerConnRecorder::Get();
  std::string cand;
  ASSERT_TRUE(r.WaitFor([&] {
    for (const auto& s : r.signals) {
      if (s.type == 0 && Member(s.json, "params", "messageType") == "candidate") {
        cand = s.json;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Member(cand, "params", "sdpMid"), "video");
  EXPECT_EQ(Member(cand, "params", "sdpMLineIndex"), "0");
  const std::string line = Member(cand, "params", "candidate");
  // The candidate text starts directly with "candidate:", without the "a=" it would have as an SDP
  // line.
  EXPECT_EQ(line.rfind("candidate:", 0), 0u) << line;
  EXPECT_NE(line.find(" udp "), std::string::npos);
  EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos);
  EXPECT_NE(line.find("typ host"), std::string::npos);
  // Taken only now because WaitFor above locks the same mutex itself.
  std::lock_guard<std::mutex> l(r.mu);
  EXPECT_EQ(r.signals.front().user, 77);
}

// Closes connections that never came up and checks that the reported code tells how far they got:
// 1604 when no answer was applied, 1606 when the answer brought host candidates only, 1607 when
// there was a server-reflexive one as well.
TEST_F(PeerConnSdk, ConnectionsThatNeverConnectReportWhy) {
  _peerConn_callback cb = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  const std::string answer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:dead\r\na=ice-pwd:short\r\na=mid:video\r\n";
  // The session id is pasted in without escaping, so the names used here must hold no quotes or
  // backslashes.
  auto msg = [](const std::string& sid, const std::string& params) {
    return "{\"params\":{\"sessionId\":\"" + sid + "\"," + params + "}}";
  };
  // The SDP contains line breaks, which a JSON string must escape. Printing it through cJSON
  // yields a literal that is already quoted and can be joined into the message. The printed text
  // belongs to the caller and is released with cJSON_free.
  auto answer_msg = [&](const std::string& sid) {
    cJSON* s = cJSON_CreateString(answer.c_str());
    char* text = cJSON_PrintUnformatted(s);
    std::string quoted = text;
    cJSON_free(text);
    cJSON_Delete(s);
    return msg(sid, "\"messageType\":\"answerSdp\",\"sdp\":" + quoted);
  };
  auto cand_msg = [&](const std::string& sid, const char* type) {
    return msg(sid, std::string("\"messageType\":\"candidate\",\"sdpMid\":\"video\",\"sdpMLineIndex\":0,"
                                "\"candidate\":\"candidate:1 1 udp 1000 127.0.0.1 9 typ ") +
                        type + "\"");
  };
  struct Case {
    std::string sid;
    std::vector<std::string> messages;
    int code;
  };
  // In the last case an answer for another session, a text that is not JSON and a message without
  // a session id must leave the open connection untouched, so it ends with the same 1604 as the
  // one that got nothing.
  const std::vector<Case> cases = {
      {"never-answered", {}, 1604},
      {"host-only", {answer_msg("host-only"), cand_msg("host-only", "host")}, 1606},
      // The server-reflexive candidate comes before the answer: it waits and
      // is applied right after it.
      {"both-kinds", {cand_msg("both-kinds", "srflx"), answer_msg("both-kinds"), cand_msg("both-kinds", "host")},
       1607},
      {"unknown-session-and-garbage",
       {answer_msg("nobody"), "not json", "{\"params\":{\"messageType\":\"switchToP2p\"}}"}, 1604},
  };
  for (const Case& c : cases) {
    _peerConn_stuninfo stun = NoStun();
    std::vector<char> sid(c.sid.begin(), c.sid.end());
    sid.push_back('\0');
    const int id = Zan_peerConn_connect(&stun, sid.data(), 0, true, 5);
    ASSERT_GT(id, 1);
    // The offer shows that the connection exists; messages handed in earlier could find no session
    // to go to.
    ASSERT_FALSE(Offer(c.sid).empty());
    for (const std::string& m : c.messages) {
      // The interface takes a writable char pointer, so the text is copied into a buffer with its
      // own terminator.
      std::vector<char> text(m.begin(), m.end());
      text.push_back('\0');
      Zan_peerConn_handleSignalMsg(text.data());
    }
    // The expected codes hold only if the messages handed in above take effect before this close
    // does.
    ASSERT_EQ(Zan_peerConn_close(id), 0);
    const std::string report = Report(c.sid);
    ASSERT_FALSE(report.empty()) << c.sid;
    EXPECT_EQ(Member(report, nullptr, "version"), "1.2") << c.sid;
    EXPECT_EQ(Member(report, nullptr, "method"), "error") << c.sid;
    EXPECT_EQ(Member(report, nullptr, "code"), std::to_string(c.code)) << c.sid;
    EXPECT_EQ(Member(report, "params", "module"), "p2p") << c.sid;
    EXPECT_EQ(Member(report, "params", "code"), std::to_string(c.code)) << c.sid;
    // If the member were missing, std::stoi would throw on "<absent>", so this line also checks
    // that the number is there.
    EXPECT_GE(std::stoi(Member(report, "params", "timeConsumed")), 0) << c.sid;
  }
  std::lock_guard<std::mutex> l(PeerConnRecorder::Get().mu);
  EXPECT_TRUE(PeerConnRecorder::Get().connects.empty());
}

TEST_F(PeerConnSdk, ExitWithOpenConnectionsReportsOnlyUnconnectedFailures) {
  _peerConn_callback cb = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  _peerConn_stuninfo stun = NoStun();
  char a[] = "exit-a";
  char b[] = "exit-b";
  Zan_peerConn_connect(&stun, a, 0, true, 1);
  Zan_peerConn_connect(&stun, b, 0, true, 2);
  ASSERT_FALSE(Offer("exit-b").empty());
  // The reports are counted right after this call without waiting, so exit must deliver them
  // before it returns. Connections that never came up are reported as type-1 signals and not
  // through OnDisconnect.
  EXPECT_EQ(Zan_peerConn_exit(), 0);
  auto& r = PeerConnRecorder::Get();
  std::lock_guard<std::mutex> l(r.mu);
  int reports = 0;
  for (const auto& s : r.signals) reports += s.type == 1 ? 1 : 0;
  EXPECT_EQ(reports, 2);
  EXPECT_TRUE(r.disconnects.empty());
}

// Calls from other threads while init or exit runs see either no transport
// or a whole one; between the two every connect is taken.
TEST_F(PeerConnSdk, InitAndExitRacingCallsSeeNoUnitOrAWholeOne) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};  // between init's return and exit's call
    std::atomic<int> refused_while_running{0};
    std::atomic<int> taken{0};
    // One list per caller thread, so no lock is needed; the lists are read only after the threads
    // are joined.
    std::vector<std::vector<int>> ids(3);
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      callers.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        _peerConn_stuninfo stun = NoStun();
        std::string name = "race-" + std::to_string(round) + "-" + std::to_string(t);
        std::vector<char> sid(name.begin(), name.end());
        sid.push_back('\0');
        char text[] = "playback:pause";
        char signal[] = "{\"params\":{\"messageType\":\"switchToP2p\"}}";
        int id = -1;
        // Until told to stop (init may take long on a busy machine), with a
        // few connections among many other calls.
        for (int i = 0; !stop.load(); ++i) {
          if (i % 10 == 0 && ids[t].size() < 40) {
            const bool before = running.load();
            id = Zan_peerConn_connect(&stun, sid.data(), 0, true, t);
            // A refusal counts only if running was true both before and after the call. The flag
            // rises and falls once per round, so the whole call then lay between init's return and
            // the call of exit; any other -1 may be a legitimate one.
            if (id == -1 && before && running.load()) refused_while_running++;
            if (id != -1) {
              ids[t].push_back(id);
              taken++;
            }
          }
          Zan_peerConn_handleSignalMsg(signal);
          Zan_peerConn_sendData(id, text, 0);
          Zan_peerConn_getConnectType(id);
          // Closes some connections and leaves others for exit to deal with. The id taken at i = 0
          // is closed at i = 5, while the one from i = 10 is still open when i = 20 replaces it.
          if (id != -1 && i % 20 == 5) Zan_peerConn_close(id);
          std::this_thread::yield();
        }
      });
    }
    _peerConn_callback cb = PeerConnRecorder::Table();
    // Released before init so that the callers' first calls overlap with it.
    go = true;
    ASSERT_EQ(Zan_peerConn_init(&cb), 0);
    running = true;
    // Exit while the callers are still at it.
    const auto bound = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
    while (taken.load() < 15 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    // Cleared before exit starts, otherwise a connect that exit rightly refuses would be counted
    // as an error.
    running = false;
    EXPECT_EQ(Zan_peerConn_exit(), 0);
    // Set only after exit has returned, so the callers keep calling during and after the shutdown.
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_GE(taken.load(), 15) << "round " << round;
    EXPECT_EQ(refused_while_running.load(), 0) << "round " << round;
    std::set<int> all;
    size_t n = 0;
    for (const auto& v : ids) {
      for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_GE(v[i], 2);
        if (i > 0) {
          // Ids grow within one caller. Across callers only uniqueness is checked, by comparing
          // the size of the set with the number of ids put in.
          EXPECT_GT(v[i], v[i - 1]);
        }
        all.insert(v[i]);
        ++n;
      }
    }
    EXPECT_EQ(all.size(), n) << "an id was handed out twice";
    // After exit nothing is taken any more.
    _peerConn_stuninfo stun = NoStun();
    char sid[] = "after-exit";
    EXPECT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), -1);
  }
}

namespace {

// Voluntary context switches (wake-ups after sleeping) of this process's
// threads, by thread name.
std::map<std::string, long> WakeUpsByThread() {
  // Threads with the same name are added together. One that ends during the walk leaves its files
  // unreadable and adds nothing.
  std::map<std::string, long> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(dir + "/comm"), name);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      // The prefix is 24 characters long, and the match at position 0 keeps out the
      // "nonvoluntary_ctxt_switches:" line, which contains the same words.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) out[name] += std::stol(line.substr(24));
    }
  }
  closedir(d);
  return out;
}

}  // namespace

// With a connection waiting for its answer and nothing else to do, the
// transport's threads sleep instead of polling.
TEST_F(PeerConnSdk, IdleThreadsDoNotWakeUp) {
  _peerConn_callback cb = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  _peerConn_stuninfo stun = NoStun();
  char sid[] = "idle-1";
  ASSERT_EQ(Zan_peerConn_connect(&stun, sid, 0, true, 1), 2);
  ASSERT_FALSE(Offer(sid).empty());
  auto& r = PeerConnRecorder::Get();
  // Waiting for both signals keeps the work of starting the connection out of the measured window.
  ASSERT_TRUE(r.WaitFor([&] { return r.signals.size() >= 2; }));  // offer and host candidate
  const std::vector<std::string> threads = {"p2p_signal", "rtc_network", "DecodingThread"};
  // Threads name themselves once running; give them a moment under load.
  std::map<std::string, long> before;
  const auto named = std::chrono::steady_clock::now() + qivtest::giveUp();
  while (std::chrono::steady_clock::now() < named) {
    before = WakeUpsByThread();
    if (before.count("p2p_signal") && before.count("rtc_network") && before.count("DecodingThread")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& t : threads) ASSERT_EQ(before.count(t), 1u) << t << " not found";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window measured
  std::map<std::string, long> after = WakeUpsByThread();
  for (const auto& t : threads) EXPECT_LT(after[t] - before[t], 5) << t;  // polling every 50 ms or less would wake 10 times or more
  // Still responsive: a command queued now runs at once.
  ASSERT_EQ(Zan_peerConn_close(2), 0);
  EXPECT_FALSE(Report(sid).empty());
}

namespace {
// -1 means that exit was not called yet, -2 that it is running, and 0 or more is the time it took
// in milliseconds. It is a global because the callback table holds plain function pointers, so the
// lambda cannot capture anything.
std::atomic<long long> g_exit_ms{-1};
std::mutex g_unit_end_mu;
std::vector<std::string> g_unit_end_on;  // the threads that logged "~webrtcDevUnit"
}  // namespace

// Zan_peerConn_exit from inside a callback on the unit's own thread (here
// its first signalling text) returns at once; the unit ends once the
// callback is over, and a new init gets a working transport.
TEST_F(PeerConnSdk, ExitFromInsideItsOwnCallbackNeverWaitsForItsThread) {
  g_exit_ms = -1;
  _peerConn_callback cb = PeerConnRecorder::Table();
  cb.OnSignalData = [](char*, int, char*, long) {
    // Signals after the first return here, so exit is called from the callback just once.
    if (g_exit_ms.load() != -1) return;
    g_exit_ms = -2;
    const auto t0 = std::chrono::steady_clock::now();
    Zan_peerConn_exit();
    g_exit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  ASSERT_EQ(Zan_peerConn_init(&cb), 0);
  _peerConn_stuninfo stun = NoStun();
  char sid[] = "s-exit-inside";
  EXPECT_GT(Zan_peerConn_connect(&stun, sid, 0, true, 1), 0);
  const auto end = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  // Below zero covers both "not called" and "still running".
  while (g_exit_ms.load() < 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(g_exit_ms.load(), 0) << "the exit never returned";
  EXPECT_LT(g_exit_ms.load(), 1000);
  char sid2[] = "s-after";
  // New connections are refused from the moment exit returns, even though the old unit may not be
  // destroyed yet.
  EXPECT_EQ(Zan_peerConn_connect(&stun, sid2, 0, true, 1), -1) << "ended";
  // Up again (after the old unit is gone): offers go out as before. The old
  // unit is ended from outside its threads, by the next init here (by the
  // stream module's thread in the program), not by a thread of its own.
  const int old_severity = qrtc::GetLogSeverity();
  qrtc::SetLogSeverity(qrtc::kInfo);
  // The sink runs on the thread that writes the line, so the name it stores is that of the thread
  // ending the unit. It has to be installed before the init below, which is where the old unit
  // goes away.
  qrtc::SetLogSink([](int, const char* line) {
    if (!strstr(line, "~webrtcDevUnit")) return;
    std::lock_guard<std::mutex> l(g_unit_end_mu);
    g_unit_end_on.push_back(qivtest::ThreadName());
  });
  _peerConn_callback rec = PeerConnRecorder::Table();
  ASSERT_EQ(Zan_peerConn_init(&rec), 0);
  // The sink is removed and the severity put back before the checks, so that a failing assertion
  // cannot leave them set for later tests.
  qrtc::SetLogSink(nullptr);
  qrtc::SetLogSeverity(old_severity);
  {
    std::lock_guard<std::mutex> l(g_unit_end_mu);
    ASSERT_EQ(g_unit_end_on.size(), 1u) << "the old unit was not ended by the init";
    EXPECT_EQ(g_unit_end_on[0], qivtest::ThreadName());
  }
  EXPECT_TRUE(qivtest::ThreadsNamed("p2p_exit", 0).empty());
  EXPECT_GT(Zan_peerConn_connect(&stun, sid2, 0, true, 1), 0);
  // Offer gives an empty string on a timeout, so this fails if the new unit sends nothing. The
  // first unit's signals never reached the recorder, because its callback had been replaced.
  EXPECT_NE(Offer("s-after"), "");
}
