// The stream functions against the gateway emulator and a real MQTT broker,
// and the stream module's own rules: ports, defaults of unknown ports, event
// mapping, credentials by age, pre-connection table, peer-to-peer routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "GatewayEnv.h"
#include "MqttBroker.h"
#include "QuellixPullStream/PreConnect.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/StreamTunables.h"
#include "QuellixPullStream/StreamUnit.h"
#include "ReturnsOrEnd.h"
#include "SdkMonoClock.h"
#include "ThreadWakeups.h"
#include "common/AppKeyEncode/AppKeyEncode.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

using namespace gwtest;

namespace {

// Waits until count() reaches n, giving up only when it has not grown for a
// give-up time: each step towards n has a give-up of its own, never the n
// of them one.
void WaitGrowing(const std::function<int()>& count, int n) {
  int last = count();
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
  for (int now; (now = count()) < n;) {
    if (now > last) {
      last = now;
      deadline = std::chrono::steady_clock::now() + qivtest::giveUp();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

constexpr long long kUser = 0x5eed;

struct Event {
  long port;
  long code;
  std::string message;
  int length;
  long long user;
};
std::mutex g_mutex;
std::vector<Event> g_events;

void OnEvent(long port, long code, char* message, int length, long long user) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.push_back({port, code, message ? std::string(message) : "<null>", length, user});
}
std::vector<Event> TakeEvents() {
  std::lock_guard<std::mutex> l(g_mutex);
  std::vector<Event> out;
  out.swap(g_events);
  return out;
}


// A unit in the module under a fresh port (what an opened session leaves).
long AddUnit(const std::string& iot_id) {
  CStreamMdl* m = CStreamMdl::Instance();
  long port = m->NewPort();
  m->AddUnit(port, new CStreamUnit(iot_id, port, m));
  return port;
}

// An unknown port: one past the last one handed out.
long UnknownPort() { return CStreamMdl::Instance()->NewPort() + 1000; }

TEST(StreamInterface, UnknownPortGivesEachFunctionsDefault) {
  const long p = UnknownPort();
  _STREAM_PLAY_INFO info{7, 9};
  int w = -1, h = -1, b = 1, c = 2, s = 3, hue = 4;
  char talk[4] = {1, 2, 3, 4};
  struct {
    const char* name;
    bool got;
  } bools[] = {
      {"SetSpeed", Quex_Stream_SetSpeed(p, PlaybackSpeed_FAST2)},
      {"Pause", Quex_Stream_Pause(p, true)},
      {"Seek", Quex_Stream_Seek(p, 1000)},
      {"GetPlayInfo", Quex_Stream_GetPlayInfo(p, &info)},
      {"StartConvMp4", Quex_Stream_StartConvMp4(p, "/tmp/never.mp4")},
      {"StopConvMp4", Quex_Stream_StopConvMp4(p)},
      {"PlaySound", Quex_Stream_PlaySound(p)},
      {"PlayOne", Quex_Stream_PlayOne(p)},
      {"SetTalkFormat", Quex_Stream_SetTalkFormat(p, AUDIO_FORMAT_G711A, 16, 8000, 1)},
      {"SendTalkData", Quex_Stream_SendTalkData(p, talk, 4, 0)},
      {"PreCreateP2P", Quex_Stream_PreCreateP2P(p, nullptr)},
  };
  for (auto& t : bools) EXPECT_FALSE(t.got) << t.name;
  EXPECT_EQ(info.frameRate, 7);  // untouched
  EXPECT_EQ(info.bitRate, 9);
  EXPECT_EQ(Quex_Stream_GetDuration(p), 0.0);
  EXPECT_EQ(Quex_Stream_GetCurrentDuration(p), 0);
  EXPECT_EQ(Quex_Stream_GetCurMp4Duration(p), 0);
  EXPECT_EQ(Quex_Stream_GetDecType(p), 0);
  EXPECT_EQ(Quex_Stream_P2P_GetConnType(p), 2);
  EXPECT_EQ(Quex_Stream_P2P_ReOpen(p, nullptr, nullptr), p);
  EXPECT_TRUE(Quex_Stream_GetColor(p, &b, &c, &s, &hue));
  EXPECT_EQ(b + c + s + hue, 10);  // nothing written
  // An unknown port holds nothing: no picture, and the release finds nothing
  // to release.
  EXPECT_EQ(Quex_Stream_LockAndGetBuffer(p, &w, &h), nullptr);
  EXPECT_FALSE(Quex_Stream_ReleaseBuffer(p));
  EXPECT_TRUE(Quex_Stream_Close(p));
  EXPECT_TRUE(Quex_Stream_Close(0));
  EXPECT_TRUE(Quex_Stream_Close(-5));
}

TEST(StreamInterface, ArgumentChecks) {
  const long p = UnknownPort();
  struct {
    int v;
    bool ok;
  } colours[] = {{-1, false}, {0, true}, {128, true}, {129, false}};
  for (auto& t : colours) {
    EXPECT_EQ(Quex_Stream_SetColor(p, t.v, 64, 64, 64), t.ok) << t.v;
    EXPECT_EQ(Quex_Stream_SetColor(p, 64, 64, 64, t.v), t.ok) << t.v;
  }

  // Dump folder: the given length but never past the text; 512 and more, or null, switch dumps off.
  Quex_Stream_SetQxDumpDir("/tmp/dumps", 200);
  EXPECT_TRUE(Quex_Stream_QxDumpEnabled());
  EXPECT_STREQ(Quex_Stream_GetQxDumpDir(), "/tmp/dumps");
  Quex_Stream_SetQxDumpDir("/tmp/dumpsXYZ", 10);
  EXPECT_STREQ(Quex_Stream_GetQxDumpDir(), "/tmp/dumps");
  const std::string longest(511, 'd');
  Quex_Stream_SetQxDumpDir(longest.c_str(), 511);
  EXPECT_TRUE(Quex_Stream_QxDumpEnabled());
  EXPECT_EQ(std::string(Quex_Stream_GetQxDumpDir()), longest);
  const std::string too_long(512, 'd');
  Quex_Stream_SetQxDumpDir(too_long.c_str(), 512);
  EXPECT_FALSE(Quex_Stream_QxDumpEnabled());
  Quex_Stream_SetQxDumpDir("/tmp/dumps", 10);
  Quex_Stream_SetQxDumpDir(nullptr, 10);
  EXPECT_FALSE(Quex_Stream_QxDumpEnabled());

  // Null arguments never crash and open nothing.
  EXPECT_EQ(Quex_Stream_RealPlay(nullptr, 0, nullptr), 0);
  EXPECT_EQ(Quex_Stream_Open(nullptr, 0, SM_STREAME_FILE, nullptr), 0);
  EXPECT_EQ(Quex_Stream_Open_HLS(nullptr, 0, nullptr), 0);
  EXPECT_EQ(Quex_Stream_PreCreate(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(Quex_Stream_SetJVM(nullptr));
}

TEST(StreamInterface, PortsCountFromOneNeverReusedAndFailedOpensConsumeOne) {
  CStreamMdl* m = CStreamMdl::Instance();
  const long before = m->NewPort();
  // A relay open never fails at once (a dead relay shows later as an
  // event), and a cloud-recording session opens at once too (its playlist is
  // fetched later).
  std::string url = "rtmp://127.0.0.1:1/live/x";
  _RtmpConfig rtmp{&url[0], false, nullptr, nullptr, 0};
  const long relay = Quex_Stream_Open(&rtmp, 0, SM_STREAME_REALTIME, nullptr);
  EXPECT_EQ(relay, before + 1);
  EXPECT_TRUE(Quex_Stream_Close(relay));
  const long hls = Quex_Stream_Open_HLS(&url[0], 0, nullptr);
  EXPECT_EQ(hls, before + 2);
  EXPECT_TRUE(Quex_Stream_Close(hls));
  const long a = AddUnit("devA"), b = AddUnit("devB");
  EXPECT_EQ(a, before + 3);
  EXPECT_EQ(b, before + 4);
  EXPECT_TRUE(Quex_Stream_Close(a));
  EXPECT_TRUE(Quex_Stream_Close(b));
  EXPECT_EQ(m->GetUnitByPort(a), nullptr);
  EXPECT_EQ(AddUnit("devC"), before + 5);
}

// Every session enters its play handle in the module's map; closing it takes
// the entry out again, so many sessions leave the map as it was (a few
// hundred: each costs a receive or download thread and a play handle, slow
// under the sanitizers; one left entry per session would show in any count).
TEST(StreamInterface, ClosedSessionsLeaveNoPlayHandleBehind) {
  CStreamMdl* m = CStreamMdl::Instance();
  const size_t before = m->PlayHandleMapSize();
  std::string relay_url = "rtmp://127.0.0.1:1/live/x";
  std::string hls_url = "https://127.0.0.1:1/vod/x/index.m3u8";
  size_t most = before;
  for (int i = 0; i < 300; ++i) {
    long port;
    if (i % 2) {
      _RtmpConfig rtmp{&relay_url[0], false, nullptr, nullptr, 0};
      port = Quex_Stream_Open(&rtmp, 0, SM_STREAME_REALTIME, nullptr);
    } else {
      port = Quex_Stream_Open_HLS(&hls_url[0], -1, nullptr);
    }
    ASSERT_GT(port, 0) << i;
    most = std::max(most, m->PlayHandleMapSize());
    EXPECT_TRUE(Quex_Stream_Close(port)) << i;
  }
  EXPECT_EQ(most, before + 1);  // each session had its entry while it was open
  EXPECT_EQ(m->PlayHandleMapSize(), before);
}

TEST(StreamInterface, EngineEventsReachTheApplicationMappedWithThePort) {
  CStreamMdl* m = CStreamMdl::Instance();
  Quex_Stream_SetEventCallBack(&OnEvent, kUser);
  TakeEvents();
  const long port = AddUnit("devE");
  const long play = 900000 + port;  // a play handle the engine never gives out in this test
  m->addPlayHandleMap(play, port);
  struct {
    long engine;
    long stream;
  } table[] = {{0, 13}, {1, 14}, {2, 9}, {3, 15}, {4, 16}, {5, 27}, {9, 13}, {-1, 13}};
  for (auto& t : table) EXPECT_TRUE(CStreamMdl::EventCB(play, t.engine, "m", 1, 0));
  CStreamMdl::EventCB(play + 1, 1, nullptr, 0, 0);  // a play handle no session registered
  auto ev = TakeEvents();
  ASSERT_EQ(ev.size(), 9u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ev[i].port, port);
    EXPECT_EQ(ev[i].code, table[i].stream) << table[i].engine;
    EXPECT_EQ(ev[i].message, "m");
    EXPECT_EQ(ev[i].user, kUser);
  }
  EXPECT_EQ(ev[8].port, 0);
  EXPECT_EQ(ev[8].code, 14);
  Quex_Stream_SetEventCallBack(nullptr, 0);
  CStreamMdl::EventCB(play, 1, "m", 1, 0);
  EXPECT_TRUE(TakeEvents().empty());
  Quex_Stream_Close(port);
}

std::atomic<long> g_display_port{-1};
void OnDisplay(long port, unsigned char*, long, long, long, long long, long long) { g_display_port.store(port); }
std::atomic<long> g_audio_port{-1};
bool OnAudio(long port, unsigned char*, long, long, long, long long) {
  g_audio_port.store(port);
  return false;
}

TEST(StreamInterface, DisplayAndAudioRelaysGiveThePort) {
  CStreamMdl* m = CStreamMdl::Instance();
  const long port = AddUnit("devD");
  m->addPlayHandleMap(800000 + port, port);
  Quex_Stream_SetDisplayCallBack(&OnDisplay, 1);
  Quex_Stream_SetAudioCallBack(&OnAudio, 2);
  unsigned char pic[6] = {0};
  CStreamMdl::DisplayCB(800000 + port, pic, 6, 2, 2, 40, 1);
  EXPECT_EQ(g_display_port.load(), port);
  CStreamMdl::DisplayCB(800000 + port + 1, pic, 6, 2, 2, 40, 1);
  EXPECT_EQ(g_display_port.load(), 0);
  EXPECT_FALSE(CStreamMdl::AudioCB(800000 + port, pic, 6, 40, 1, 2));  // the application's answer
  EXPECT_EQ(g_audio_port.load(), port);
  Quex_Stream_SetAudioCallBack(nullptr, 0);
  EXPECT_TRUE(CStreamMdl::AudioCB(800000 + port, pic, 6, 40, 1, 2));  // none: taken
  Quex_Stream_SetDisplayCallBack(nullptr, 0);
  Quex_Stream_Close(port);
}

TEST(StreamInterface, StartAnswerIsComparedByTheGivenLength) {
  struct {
    const char* text;
    int len;
    bool taken;
  } cases[] = {
      {"startStreamResponse", 19, true},
      {"startSteamResponse", 18, true},
      {"startStreamResponseX", 20, false},  // longer text with the answer in front
      {"startStreamResponse\0", 20, false},  // one byte more than the text
      {"startStreamRespons", 18, false},
      {"startStreamResponse", 0, false},
  };
  for (auto& t : cases) {
    const long port = AddUnit("devS");
    CStreamUnit* unit = CStreamMdl::Instance()->GetUnitByPort(port);
    // Not terminated after the given length: nothing may read past it.
    std::unique_ptr<char[]> data(new char[t.len > 0 ? t.len : 1]);
    memcpy(data.get(), t.text, t.len > 0 ? t.len : 0);
    CStreamMdl::OnDataRecv(nullptr, 1, data.get(), t.len, port);
    EXPECT_EQ(unit->StartStreamAnswered(), t.taken) << t.text << " " << t.len;
    Quex_Stream_Close(port);
  }
}

TEST(StreamInterface, ConfigurationsFromTheLiveAddressAnswer) {
  auto info = zeroed<_URLInfo>();
  snprintf(info->signalUrl, sizeof info->signalUrl, "wss://sig.example/ws?a=1&session=abc123 trailing");
  snprintf(info->stunUrl, sizeof info->stunUrl, "10.0.0.5:3478?key=k3y other");
  _P2PConfig p2p;
  BuildP2PConfig(*info, 1, &p2p);
  EXPECT_STREQ(p2p.session, "abc123");
  EXPECT_STREQ(p2p.stun_server, "10.0.0.5");
  EXPECT_EQ(p2p.stun_port, 3478);
  EXPECT_STREQ(p2p.stun_key, "k3y");
  EXPECT_EQ(p2p.stream_type, 1);
  EXPECT_STREQ(p2p.signal_url, info->signalUrl);

  snprintf(info->signalUrl, sizeof info->signalUrl, "wss://sig.example/ws?a=1&b=2&session=abc");
  memset(info->stunUrl, 'x', sizeof info->stunUrl);  // no terminator, no colon
  BuildP2PConfig(*info, 0, &p2p);
  EXPECT_STREQ(p2p.session, "");  // "session=" must follow the first "&"
  EXPECT_STREQ(p2p.stun_server, "");

  std::string long_session(300, 's');
  snprintf(info->signalUrl, sizeof info->signalUrl, "w&session=%s", long_session.c_str());
  BuildP2PConfig(*info, 0, &p2p);
  EXPECT_EQ(strlen(p2p.session), 127u);
  EXPECT_EQ(strlen(p2p.signal_url), 255u);
}

TEST(StreamInterface, PreConnectionTable) {
  CPreConnect t;
  StreamhandleInfo e;
  e.stream_handle = 41;
  e.support_rtmp_precreate = true;
  e.rtmp_status = Status_Connecting;
  EXPECT_EQ(t.AddStreamHandle("", e), -1);
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.AddStreamHandle("dev1", e), 0);
  EXPECT_EQ(t.GetP2PConnectingCountByIotId("dev1"), 0);
  EXPECT_EQ(t.GetRtmpConnectingCountByIotId("dev1"), 1);
  EXPECT_EQ(t.ChangeP2PStatusByHandle(41, Status_Connected), 0);
  EXPECT_EQ(t.ChangeP2PStatusByHandle(42, Status_Connected), -1);
  EXPECT_EQ(t.GetP2PConnectingCountByIotId("dev1"), 1);
  EXPECT_EQ(t.DelStreamHandle(42), -1);
  EXPECT_EQ(t.DelStreamHandle(41), 0);
  StreamhandleInfo got;
  ASSERT_EQ(t.GetStreamByIotId("dev1", &got), 0);
  EXPECT_EQ(got.stream_handle, -1);
  EXPECT_EQ(got.p2p_status, Status_Disconnect);
  EXPECT_EQ(got.rtmp_status, Status_Disconnect);
  EXPECT_TRUE(got.support_rtmp_precreate);  // the flags stay
  EXPECT_EQ(t.GetRtmpConnectingCountByIotId("dev1"), 1);
}

// A live pre-connection is only stopped by Close and found again; a dead one is closed.
TEST(StreamInterface, CloseStopsALivePreConnectionAndClosesOthers) {
  CStreamMdl* m = CStreamMdl::Instance();
  const long live = AddUnit("devLive"), dead = AddUnit("devDead");
  StreamhandleInfo e;
  e.stream_handle = live;
  e.support_p2p_precreate = true;
  e.p2p_status = Status_Connected;
  m->PreConnectTable().AddStreamHandle("devLive", e);
  e.stream_handle = dead;
  e.p2p_status = Status_Disconnect;
  m->PreConnectTable().AddStreamHandle("devDead", e);

  EXPECT_TRUE(Quex_Stream_Close(live));
  EXPECT_NE(m->GetUnitByPort(live), nullptr);
  _PreCreateType type = PreCreate_NONE;
  std::string id = "devLive";
  EXPECT_EQ(Quex_Stream_QueryConnectedChannel(&id[0], 1, &type), live);
  EXPECT_EQ(type, PreCreate_P2P);

  EXPECT_TRUE(Quex_Stream_Close(dead));
  EXPECT_EQ(m->GetUnitByPort(dead), nullptr);
  id = "devDead";
  type = PreCreate_NONE;
  EXPECT_EQ(Quex_Stream_QueryConnectedChannel(&id[0], 0, &type), 0);
  EXPECT_EQ(type, PreCreate_NONE);

  // Peer-to-peer callbacks keep the table's status.
  CStreamMdl::OnDisconnect(1, nullptr, live);
  id = "devLive";
  EXPECT_EQ(Quex_Stream_QueryConnectedChannel(&id[0], 1, &type), 0);
  CStreamMdl::OnConnect(0, nullptr, 1, live);
  EXPECT_EQ(Quex_Stream_QueryConnectedChannel(&id[0], 1, &type), live);
  m->PreConnectTable().ReSet();
  Quex_Stream_Close(live);
}

TEST(StreamInterface, ExitClosesEverySessionAndInitStartsAgain) {
  CStreamMdl* m = CStreamMdl::Instance();
  ASSERT_EQ(Quex_Stream_Init(), 0);
  long ports[3];
  for (int i = 0; i < 3; ++i) {
    ports[i] = AddUnit("devX" + std::to_string(i));
    StreamhandleInfo e;
    e.stream_handle = ports[i];
    e.rtmp_status = Status_Connecting;
    m->PreConnectTable().AddStreamHandle("devX" + std::to_string(i), e);
  }
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  for (long p : ports) EXPECT_EQ(m->GetUnitByPort(p), nullptr);
  EXPECT_EQ(m->UnitCount(), 0u);
  EXPECT_EQ(m->PreConnectTable().Size(), 0u);
  ASSERT_EQ(Quex_Stream_Init(), 0);
  EXPECT_EQ(AddUnit("devY"), ports[2] + 1);
  EXPECT_EQ(Quex_Stream_Exit(), 0);
}

// Opens on another thread while Quex_Stream_Exit runs fail or are closed by
// it: once it returned, no session and none of their threads is left. Every
// open counted is one that began before Exit returned: the opener stops, its
// last open done, when Exit logs its last line (the log sink sees it on
// Exit's thread, before Exit returns).
struct ExitSeen {
  std::mutex m;
  bool logged = false;  // under m
};
std::atomic<ExitSeen*> g_exit_seen{nullptr};

bool OnExitLog(char* line, int length, long long) {
  ExitSeen* seen = g_exit_seen.load();
  if (seen && std::string(line, length).find("Quex_Stream_Exit, p2p exit") != std::string::npos) {
    std::lock_guard<std::mutex> l(seen->m);
    seen->logged = true;
  }
  return true;
}

TEST(StreamInterface, OpensOnAnotherThreadDuringExitLeaveNoSessionOrThreadBehind) {
  CStreamMdl* m = CStreamMdl::Instance();
  ASSERT_TRUE(qivtest::ThreadsNamed("qx_relay_recv", 0).empty()) << "sessions of earlier tests";
  const LogLevel level = GetLogLevel();
  SetLogLevel(LS_INFO);
  std::string url = "rtmp://127.0.0.1:1/live/x";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Quex_Stream_Init(), 0);
    ExitSeen seen;
    g_exit_seen = &seen;
    Quex_Stream_SetLogCallback(&OnExitLog, 0);
    std::atomic<int> opened{0};
    std::vector<long> ports;  // the opener's
    std::thread opener([&] {
      for (;;) {
        {
          std::lock_guard<std::mutex> l(seen.m);
          if (seen.logged) return;
          _RtmpConfig rtmp{&url[0], false, nullptr, nullptr, 0};
          const long port = Quex_Stream_Open(&rtmp, 0, SM_STREAME_REALTIME, nullptr);
          if (port > 0) {
            ports.push_back(port);
            opened++;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    WaitGrowing([&] { return opened.load(); }, 5);
    const int before_exit = opened.load();
    EXPECT_EQ(Quex_Stream_Exit(), 0);
    const size_t units = m->UnitCount();
    const size_t receivers = qivtest::ThreadsNamed("qx_relay_recv", 0).size();
    const size_t renders = qivtest::ThreadsNamed("qx_render", 0).size();
    opener.join();
    Quex_Stream_SetLogCallback(nullptr, 0);
    g_exit_seen = nullptr;
    ASSERT_GE(before_exit, 5) << "the opener opened " << before_exit << " sessions, the last a give-up time before";
    EXPECT_EQ(units, 0u) << ports.size() << " opened";
    EXPECT_EQ(receivers, 0u);
    EXPECT_EQ(renders, 0u);
    // What was left is closed before the next round.
    for (long p : ports) Quex_Stream_Close(p);
  }
  SetLogLevel(level);
}

// Exit ends while other threads keep opening views that close themselves
// from their event callbacks (those closes wait for the module thread): it
// closes what it found and the opens meanwhile fail, instead of chasing a
// queue that keeps filling.
std::atomic<int> g_self_closed{0};
void OnEventSelfClose(long port, long, char*, int, long long) {
  if (port > 0 && Quex_Stream_Close(port)) g_self_closed++;
}

TEST(StreamInterface, ExitEndsWhileOtherThreadsKeepOpeningViewsThatCloseThemselves) {
  CStreamMdl* m = CStreamMdl::Instance();
  ASSERT_EQ(Quex_Stream_Init(), 0);
  g_self_closed.store(0);
  Quex_Stream_SetEventCallBack(&OnEventSelfClose, 1);
  std::atomic<bool> stop{false};
  std::string url = "rtmp://127.0.0.1:1/live/x";
  std::vector<std::thread> openers;
  for (int t = 0; t < 4; ++t)
    openers.emplace_back([&] {
      while (!stop.load()) {
        _RtmpConfig rtmp{&url[0], false, nullptr, nullptr, 0};
        Quex_Stream_Open(&rtmp, 0, SM_STREAME_REALTIME, nullptr);
      }
    });
  WaitGrowing([] { return g_self_closed.load(); }, 50);
  const int self_closed = g_self_closed.load();
  qivtest::returnsOrEnd("Exit while views keep opening and closing themselves", [] { Quex_Stream_Exit(); });
  stop.store(true);
  for (auto& t : openers) t.join();
  Quex_Stream_SetEventCallBack(nullptr, 0);
  EXPECT_EQ(Quex_Stream_Exit(), 0);  // what was opened after the first Exit returned
  EXPECT_EQ(m->UnitCount(), 0u);
  EXPECT_GE(self_closed, 50) << "views closed themselves, the last a give-up time before";
}

// The idle sweep closes pre-connections stopped for more than five minutes,
// at most once per 20 s; other sessions stay.
TEST(StreamInterface, IdleSweepClosesLongStoppedPreConnections) {
  CStreamMdl* m = CStreamMdl::Instance();
  // Idle times are durations: on the monotonic clock.
  const int64_t t0 = qivtest::useSettableMono(get_mono_time() + 10 * 60 * 1000);  // past any earlier sweep
  const long pre = AddUnit("devIdle1"), fresh = AddUnit("devIdle2"), plain = AddUnit("devIdle3");
  m->GetUnitByPort(pre)->SetPreCreated(true);
  m->GetUnitByPort(fresh)->SetPreCreated(true);
  StreamhandleInfo e;
  e.stream_handle = pre;
  e.rtmp_status = Status_Connecting;
  m->PreConnectTable().AddStreamHandle("devIdle1", e);

  qivtest::setMono(t0 + 295000);  // a sweep: nobody stopped for five minutes yet
  m->CheckDevUnitStatus();
  EXPECT_NE(m->GetUnitByPort(pre), nullptr);
  m->GetUnitByPort(fresh)->Stop();  // stopped again just now
  qivtest::setMono(t0 + 305000);  // idle long enough, but the last sweep was 10 s ago
  m->CheckDevUnitStatus();
  EXPECT_NE(m->GetUnitByPort(pre), nullptr);
  qivtest::setMono(t0 + 315000);  // 20 s after the last sweep
  m->CheckDevUnitStatus();
  EXPECT_EQ(m->GetUnitByPort(pre), nullptr);
  EXPECT_NE(m->GetUnitByPort(fresh), nullptr);
  EXPECT_NE(m->GetUnitByPort(plain), nullptr);  // not a pre-connection
  StreamhandleInfo got;
  ASSERT_EQ(m->PreConnectTable().GetStreamByIotId("devIdle1", &got), 0);
  EXPECT_EQ(got.stream_handle, -1);
  qivtest::useRunningMono();
  m->PreConnectTable().ReSet();
  Quex_Stream_Close(fresh);
  Quex_Stream_Close(plain);
}

// Peer-to-peer callbacks, port operations and closes from several threads at
// once: the sanitizer builds report any race or use after free.
TEST(StreamInterface, PeerToPeerCallbacksAndPortOperationsTogether) {
  CStreamMdl* m = CStreamMdl::Instance();
  ASSERT_EQ(Quex_Stream_Init(), 0);
  std::atomic<bool> stop{false};
  std::vector<long> ports;
  for (int i = 0; i < 8; ++i) ports.push_back(AddUnit("devT"));
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    char ok[] = "startStreamResponse";
    char sig[] = "{\"messageType\":\"candidate\"}";
    unsigned char buf[8] = {0};
    _peerConn_EncodedFrame f{};
    f.buffer = buf;
    f.length = 8;
    for (int n = 0; !stop.load(); ++n) {
      long p = ports[n % ports.size()];
      CStreamMdl::OnConnect(n % 2 ? 0 : -1, nullptr, n, p);
      CStreamMdl::OnDataRecv(nullptr, n, ok, 19, p);
      CStreamMdl::OnAVRecv(nullptr, n, 0, &f, p);
      CStreamMdl::OnSignalData(nullptr, n % 2, sig, p);
      CStreamMdl::OnDisconnect(n, nullptr, p);
    }
  });
  threads.emplace_back([&] {
    for (int n = 0; !stop.load(); ++n) {
      m->onMsg(Thing_Status, "{\"method\":\"thing.status\",\"params\":{\"iotId\":\"devT\",\"status\":{\"value\":" +
                                 std::to_string(n % 2) + "}}}");
      m->onReconnected();
    }
  });
  threads.emplace_back([&] {
    for (int n = 0; !stop.load(); ++n) {
      long p = ports[n % ports.size()];
      Quex_Stream_Seek(p, n);
      Quex_Stream_Pause(p, n % 2);
      Quex_Stream_SetSpeed(p, PlaybackSpeed_NORMAL);
      Quex_Stream_GetCurrentDuration(p);
      int w, h;
      Quex_Stream_LockAndGetBuffer(p, &w, &h);
      Quex_Stream_ReleaseBuffer(p);
    }
  });
  for (int round = 0; round < 200; ++round) {
    long victim = AddUnit("devT");
    Quex_Stream_Close(victim);
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(Quex_Stream_Exit(), 0);
  EXPECT_EQ(m->UnitCount(), 0u);
}

// ---------------------------------------------------------------------------
// Against the gateway emulator

class StreamGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(freshGateway(R"({"behaviour": {}, "iot": {}, "devices": [
        {"iotId": "cam-1", "productKey": "pk", "deviceName": "cam1", "nickName": "Door", "status": 1},
        {"iotId": "cam-2", "productKey": "pk", "deviceName": "cam2", "nickName": "Yard", "status": 0}]})"));
    ASSERT_TRUE(signedIn(auth_));
    CStreamMdl::Instance()->SetAuthInfo(kAppKey, kAppSecret, "", auth_.iot_token, auth_.refresh_token,
                                        auth_.identity_id);
    Quex_Stream_SetEventCallBack(&OnEvent, kUser);
    TakeEvents();
  }
  void TearDown() override {
    Quex_Stream_SetEventCallBack(nullptr, 0);
    ZanClock_SetWallSource(nullptr);
  }
  size_t Requests(const std::string& path) {
    size_t n = 0;
    auto log = requests();
    for (cJSON* e : log->entries)
      if (str(e, "path") == path) ++n;
    return n;
  }
  _AuthCode auth_;
};

TEST_F(StreamGatewayTest, RealPlayRefusedWith401RaisesAuthErrorWithPortZero) {
  ASSERT_TRUE(behave("/vision/customer/stream/query", R"({"code": 401, "message": "token is expired"})"));
  std::string id = "cam-1";
  EXPECT_EQ(Quex_Stream_RealPlay(&id[0], 0, nullptr), 0);
  auto ev = TakeEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].port, 0);
  EXPECT_EQ(ev[0].code, EVENT_AUTH_ERROR);
  EXPECT_EQ(ev[0].user, kUser);
  EXPECT_EQ(ev[0].length, static_cast<int>(ev[0].message.size()));
  EXPECT_FALSE(ev[0].message.empty());

  // Any other refusal: 0 without an event; an offline device likewise.
  ASSERT_TRUE(behave("/vision/customer/stream/query", R"({"code": 500, "message": "busy"})"));
  EXPECT_EQ(Quex_Stream_RealPlay(&id[0], 0, nullptr), 0);
  ASSERT_TRUE(behave("", ""));
  id = "cam-2";
  EXPECT_EQ(Quex_Stream_RealPlay(&id[0], 0, nullptr), 0);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(StreamGatewayTest, CredentialsAreRefreshedAtTheAgeLimitOnly) {
  CStreamMdl* m = CStreamMdl::Instance();
  // The credentials' age is a duration: it runs on the monotonic clock.
  const int64_t t0 = qivtest::useSettableMono();
  struct Restore {
    ~Restore() { qivtest::useRunningMono(); }
  } restore;
  m->SetAuthInfo(kAppKey, kAppSecret, "", auth_.iot_token, auth_.refresh_token, auth_.identity_id);
  const size_t before = Requests("/user/account/session/refresh");

  qivtest::setMono(t0 + 71000000);
  _AuthCode a;
  memset(&a, 0, sizeof a);
  EXPECT_TRUE(m->GetAuthInfo(a));
  EXPECT_STREQ(a.iot_token, auth_.iot_token);
  EXPECT_STREQ(a.app_key, kAppKey);
  EXPECT_EQ(Requests("/user/account/session/refresh"), before);

  qivtest::setMono(t0 + 71000001);
  memset(&a, 0, sizeof a);
  EXPECT_TRUE(m->GetAuthInfo(a));
  EXPECT_EQ(Requests("/user/account/session/refresh"), before + 1);
  EXPECT_STRNE(a.iot_token, auth_.iot_token);
  EXPECT_EQ(std::string(a.iot_token).rfind("iot-token-", 0), 0u);
  // The new stamp: no second refresh right after.
  memset(&a, 0, sizeof a);
  EXPECT_TRUE(m->GetAuthInfo(a));
  EXPECT_EQ(Requests("/user/account/session/refresh"), before + 1);

  // A failed refresh keeps the old token, answers false and is tried at every call.
  ASSERT_TRUE(behave("/user/account/session/refresh", R"({"code": 2402, "message": "refresh token expired"})"));
  qivtest::setMono(t0 + 2 * 71000001 + 5);
  _AuthCode old = a;
  memset(&a, 0, sizeof a);
  EXPECT_FALSE(m->GetAuthInfo(a));
  EXPECT_STREQ(a.iot_token, old.iot_token);
  EXPECT_FALSE(m->GetAuthInfo(a));
  EXPECT_EQ(Requests("/user/account/session/refresh"), before + 3);
}

TEST_F(StreamGatewayTest, CloudVodCopiesTheAddressWithinTheBuffer) {
  std::string id = "cam-1", file = "rec-0001.mp4";
  int code = -1;
  char one[1] = {'x'};
  EXPECT_EQ(Quex_Stream_CloudVod(&id[0], &file[0], &code, one, 1), 0);
  EXPECT_EQ(code, 200);
  EXPECT_EQ(one[0], '\0');
  char small[12];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(Quex_Stream_CloudVod(&id[0], &file[0], &code, small, sizeof small), 0);
  EXPECT_EQ(strlen(small), sizeof small - 1);
  char big[512] = {0};
  EXPECT_EQ(Quex_Stream_CloudVod(&id[0], &file[0], &code, big, sizeof big), 0);
  EXPECT_NE(std::string(big).find("rec-0001.mp4.m3u8"), std::string::npos) << big;
  EXPECT_EQ(Quex_Stream_CloudVod(&id[0], &file[0], &code, big, 0), 0);  // nothing written, no crash
}

TEST_F(StreamGatewayTest, CloudRecordsAreGroupedByTypeAndStartTime) {
  ASSERT_TRUE(behave("/vision/customer/record/query", R"({"json": {"code": 200, "data": {"recordFileList": [
      {"fileName": "a", "recordType": 4, "beginTime": "2026-12-01 00:00:05", "endTime": "2026-12-01 00:00:06"},
      {"fileName": "b", "recordType": 0, "beginTime": "2026-12-01 00:00:09", "endTime": "2026-12-01 00:00:10"},
      {"fileName": "c", "recordType": 7, "beginTime": "2026-12-01 00:00:01", "endTime": "2026-12-01 00:00:02"},
      {"fileName": "d", "recordType": 0, "beginTime": "2026-12-01 00:00:02", "endTime": "2026-12-01 00:00:03"}]}}})"));
  std::string id = "cam-1";
  _Stream_RecordQuery q{1764547200, 1764633600, 0, 10};
  auto list = zeroed<_Stream_RecordList>();
  Quex_Stream_QueryCloudRecordList(&id[0], &q, list.get());
  EXPECT_EQ(list->out_code, 200);
  ASSERT_EQ(list->total, 3);
  EXPECT_STREQ(list->records[0].file_name, "d");
  EXPECT_STREQ(list->records[1].file_name, "b");
  EXPECT_STREQ(list->records[2].file_name, "a");
  EXPECT_EQ(list->records[1].start_time - list->records[0].start_time, 7);

  ASSERT_TRUE(behave("/vision/customer/record/query", R"({"code": 6205, "message": "device not found", "localizedMsg": "device not found"})"));
  auto failed = zeroed<_Stream_RecordList>();
  failed->total = 77;
  snprintf(failed->error_message, sizeof failed->error_message, "stale");
  Quex_Stream_QueryCloudRecordList(&id[0], &q, failed.get());
  EXPECT_EQ(failed->out_code, 6205);
  EXPECT_EQ(failed->total, 77);                 // not written
  EXPECT_STRNE(failed->error_message, "stale");  // the cloud record's text replaced it
}

TEST_F(StreamGatewayTest, PictureAddressesByIdStopAtTheFirstMissingOne) {
  ASSERT_TRUE(behave("/vision/customer/picture/querybyids", R"({"json": {"code": 200, "data": {"pictureList": [
      {"pictureId": "p1", "pictureUrl": "https://pics.example/p1.jpg"},
      {"pictureId": "p2", "pictureUrl": "https://pics.example/p2.jpg"},
      {"pictureId": "p3", "pictureUrl": ""}]}}})"));
  std::string id = "cam-1";
  auto info = zeroed<_Stream_BatchDownloadPicInfo>();
  info->pic_num = 3;
  for (int i = 0; i < 3; ++i) snprintf(info->pics[i].pic_id, sizeof info->pics[i].pic_id, "p%d", i + 1);
  EXPECT_FALSE(Quex_Stream_BatchGetPicUrlById(&id[0], info.get()));
  EXPECT_EQ(info->out_code, 200);
  EXPECT_STREQ(info->pics[0].pic_url, "https://pics.example/p1.jpg");
  EXPECT_STREQ(info->pics[1].pic_url, "https://pics.example/p2.jpg");
  EXPECT_STREQ(info->pics[2].pic_url, "");

  // A count beyond the record or below zero is held to 0..100 (never read past
  // the 100 entries); the cloud client takes at most 99 in one request.
  ASSERT_TRUE(behave("", ""));
  struct {
    int num;
    bool ok;
  } counts[] = {{99, true}, {100000, false}, {-3, false}};
  for (auto& t : counts) {
    auto many = zeroed<_Stream_BatchDownloadPicInfo>();
    many->pic_num = t.num;
    for (int i = 0; i < 100; ++i) snprintf(many->pics[i].pic_id, sizeof many->pics[i].pic_id, "q%d", i);
    EXPECT_EQ(Quex_Stream_BatchGetPicUrlById(&id[0], many.get()), t.ok) << t.num;
    EXPECT_EQ(many->pics[98].pic_url[0] != '\0', t.ok) << t.num;
    EXPECT_EQ(many->pics[99].pic_url[0], '\0') << t.num;
  }
}

TEST_F(StreamGatewayTest, OnlineDevicesAreQueuedForPreConnectionEveryTime) {
  CStreamMdl* m = CStreamMdl::Instance();
  const size_t before = m->PreConnectQueueSize();
  auto list = zeroed<_Stream_DeviceList>();
  EXPECT_TRUE(Quex_Stream_GetDeviceList(list.get()));
  ASSERT_EQ(list->total, 2);
  EXPECT_EQ(m->PreConnectQueueSize(), before + 1);  // the offline one is not queued
  EXPECT_TRUE(Quex_Stream_GetDeviceList(list.get()));
  EXPECT_EQ(m->PreConnectQueueSize(), before + 2);
}

// The module thread renews a log-service token that expires within 600 s and
// takes one queued device per pass to ask for its pre-play addresses.
TEST_F(StreamGatewayTest, ModuleThreadRenewsLogTokenAndAsksForPrePlay) {
  CStreamMdl* m = CStreamMdl::Instance();
  _ZRKTokenInfo zrk;
  memset(&zrk, 0, sizeof zrk);
  snprintf(zrk.security_token, sizeof zrk.security_token, "%s", "sts-token-old");
  // Too short: taken as 660 s from the module's own reading of the clock,
  // which lies between the test's two.
  const int64_t before = get_time() / 1000;
  zrk.expire_time = before + 30;
  m->SetZRKInfo(zrk);
  const int64_t after = get_time() / 1000;
  EXPECT_GE(m->GetZRKInfo().expire_time, before + stream_tun::kZrkShortExtendS);
  EXPECT_LE(m->GetZRKInfo().expire_time, after + stream_tun::kZrkShortExtendS);
  zrk.expire_time = get_time() / 1000 + 100;  // within the renewal window
  m->SetZRKInfo(zrk);
  EXPECT_EQ(m->GetZRKInfo().expire_time, zrk.expire_time);

  auto list = zeroed<_Stream_DeviceList>();
  const size_t queued = m->PreConnectQueueSize();  // earlier tests may have left some (all cam-1)
  EXPECT_TRUE(Quex_Stream_GetDeviceList(list.get()));
  ASSERT_EQ(m->PreConnectQueueSize(), queued + 1);
  const size_t queries = Requests("/vision/customer/stream/query");
  ASSERT_EQ(Quex_Stream_Init(), 0);
  // Deadlines for progress only (a token fetch and a query per queued camera
  // over TLS, on a loaded machine under a sanitizer).
  auto deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(60));
  while ((m->GetZRKInfo().expire_time != 1900000000 || m->PreConnectQueueSize() > 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m->GetZRKInfo().expire_time, 1900000000);
  EXPECT_STREQ(m->GetZRKInfo().security_token, "sts-token-0001");
  EXPECT_EQ(m->PreConnectQueueSize(), 0u);
  // The queued camera is pre-connected once: one session in the table, for
  // cam-1, however many passes it was queued for.
  deadline = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(60));
  while (m->PreConnectTable().Size() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m->PreConnectTable().Size(), 1u);
  StreamhandleInfo entry;
  EXPECT_EQ(m->PreConnectTable().GetStreamByIotId("cam-1", &entry), 0);
  Quex_Stream_Exit();
  EXPECT_EQ(Requests("/vision/customer/stream/query"), queries + queued + 1);
  auto log = requests();
  cJSON* last = nullptr;
  for (cJSON* e : log->entries)
    if (str(e, "path") == "/vision/customer/stream/query") last = e;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(str(params(last), "enablePrePlay"), "true");
  EXPECT_EQ(str(params(last), "iotId"), "cam-1");
}

// A started SDK with nothing to do: the module and websocket threads sleep
// (polling every 100 or 20 ms would wake them 15 or 75 times in the window),
// yet a device queued for pre-connection is taken at once, and an exit from
// another thread ends them promptly.
TEST_F(StreamGatewayTest, IdleModuleAndWebsocketThreadsSleepUntilNews) {
  CStreamMdl* m = CStreamMdl::Instance();
  ASSERT_EQ(Quex_Stream_Init(), 0);
  auto settle = std::chrono::steady_clock::now() + qivtest::giveUp(std::chrono::seconds(10));
  while (m->PreConnectQueueSize() > 0 && std::chrono::steady_clock::now() < settle)  // left by earlier tests
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto mdl = qivtest::ThreadsNamed("qx_stream_mdl");
  const auto ws = qivtest::ThreadsNamed("qx_stream_ws");
  ASSERT_EQ(mdl.size(), 1u);
  ASSERT_EQ(ws.size(), 1u);
  // The last pre-connection's pass ends (on a loaded machine it may take
  // longer than any fixed time): both threads once a fifth of a second asleep.
  const auto quiet_by = std::chrono::steady_clock::now() + qivtest::giveUp();
  bool quiet = false;
  long mdl_woken = 0, ws_woken = 0;  // in the last fifth of a second looked at
  while (!quiet && std::chrono::steady_clock::now() < quiet_by) {
    const long m0 = qivtest::VoluntarySwitches(mdl[0]), w0 = qivtest::VoluntarySwitches(ws[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mdl_woken = qivtest::VoluntarySwitches(mdl[0]) - m0;
    ws_woken = qivtest::VoluntarySwitches(ws[0]) - w0;
    quiet = mdl_woken == 0 && ws_woken == 0;
  }
  ASSERT_TRUE(quiet) << "the threads never slept a fifth of a second: the stream thread woke " << mdl_woken
                     << " times in the last one looked at, the socket thread " << ws_woken << " ("
                     << qivtest::DescribeThread(mdl[0]) << ", " << qivtest::DescribeThread(ws[0]) << ")";
  const long mdl0 = qivtest::VoluntarySwitches(mdl[0]), ws0 = qivtest::VoluntarySwitches(ws[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(qivtest::VoluntarySwitches(mdl[0]) - mdl0, 5);
  EXPECT_LT(qivtest::VoluntarySwitches(ws[0]) - ws0, 5);

  // A thread left asleep would look at the queue only at its longest sleep,
  // more than 1.7 s after its last pass: "at once" is well under that sleep
  // less the 1.7 s (the query itself, over TLS to the stand-in, may take
  // seconds on a loaded machine and is only waited for).
  const auto not_woken = std::chrono::milliseconds(stream_tun::kModuleWallClockLookMs / 2);
  const size_t queries = Requests("/vision/customer/stream/query");
  const auto queued = std::chrono::steady_clock::now();
  m->AddPreConnect("cam-1");
  while (m->PreConnectQueueSize() > 0 && std::chrono::steady_clock::now() < queued + qivtest::giveUp(std::chrono::seconds(30)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - queued, not_woken) << "the queued device was not taken at once";
  const auto taken = std::chrono::steady_clock::now();
  while (Requests("/vision/customer/stream/query") == queries &&
         std::chrono::steady_clock::now() < taken + qivtest::giveUp(std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Requests("/vision/customer/stream/query"), queries + 1);

  // Exit must not wait out the module thread's sleep nor the websocket's.
  const auto t0 = std::chrono::steady_clock::now();
  std::thread([] { Quex_Stream_Exit(); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, not_woken);
  EXPECT_TRUE(qivtest::ThreadsNamed("qx_stream_mdl", 0).empty());
  EXPECT_TRUE(qivtest::ThreadsNamed("qx_stream_ws", 0).empty());
}

TEST_F(StreamGatewayTest, TriggerAnswerIsLoggedBySizeOnly) {
  std::string id = "cam-1";
  _Stream_TriggerPicInfo t;
  memset(&t, 0, sizeof t);
  EXPECT_TRUE(Quex_Stream_TriggerPicture(&id[0], &t));
  EXPECT_EQ(t.out_code, 200);
  ASSERT_STRNE(t.pic_id, "");
  EXPECT_EQ(sdkLog().find(t.pic_id), std::string::npos);
}

class StreamSessionTest : public StreamGatewayTest {
 protected:
  static void SetUpTestSuite() {
    broker_ = new mqtttest::Broker();
    if (!broker_->ok()) return;
    broker_->AddUser("client-dev-1&pk-client", mqtttest::HmacHex("aep-secret-0001", "client-dev-1&pk-client"));
    started_ = broker_->Start();
  }
  static void TearDownTestSuite() {
    delete broker_;
    broker_ = nullptr;
  }
  void SetUp() override {
    StreamGatewayTest::SetUp();
    ASSERT_TRUE(broker_->ok() && started_) << broker_->log();
    Quex_SetSetting("mqtt_host.online.0", "127.0.0.1");
    Quex_SetSetting("mqtt_port.online.0", std::to_string(broker_->port()).c_str());
    // One bundle with the gateway's and the broker's throw-away CAs.
    const std::string bundle = cloud().stateDir() + "/stream-test-cas.pem";
    FILE* f = fopen(bundle.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string both = qivtest::readFile(cloud().caFile()) + qivtest::readFile(broker_->caFile());
    fwrite(both.data(), 1, both.size(), f);
    fclose(f);
    Quex_SetSetting("ca_bundle", bundle.c_str());
    Quex_SetSetting("encode.key", "test-encode-key");
    Quex_SetSetting("encode.iv", "test-encode-iv");
  }
  void TearDown() override {
    Quex_Stream_Exit();
    StreamGatewayTest::TearDown();
  }
  static mqtttest::Broker* broker_;
  static bool started_;
};
mqtttest::Broker* StreamSessionTest::broker_ = nullptr;
bool StreamSessionTest::started_ = false;

TEST_F(StreamSessionTest, TokenSessionOpensTheMqttChannelAndTheLogToken) {
  CStreamMdl* m = CStreamMdl::Instance();
  auto info = zeroed<_Stream_TokenInfo>();
  snprintf(info->app_key, sizeof info->app_key, "%s", kAppKey);
  ASSERT_TRUE(Quex_Encode_String(kAppSecret, info->app_secret, sizeof info->app_secret));
  snprintf(info->refresh_token, sizeof info->refresh_token, "%s", auth_.refresh_token);
  snprintf(info->identity_id, sizeof info->identity_id, "%s", auth_.identity_id);
  const size_t mark = sdkLog().size();
  EXPECT_TRUE(Quex_Stream_CreateSessionByTokenEx(info.get())) << info->error_message;
  EXPECT_EQ(info->out_code, 200);
  EXPECT_STREQ(info->app_secret, kAppSecret);  // decoded in place
  // The device authorisation's failure is only logged: its lines tell why.
  EXPECT_TRUE(m->HasMqtt()) << "SDK log of the session:\n" << sdkLog().substr(mark);
  _ZRKTokenInfo zrk = m->GetZRKInfo();
  EXPECT_STREQ(zrk.security_token, "sts-token-0001");
  EXPECT_EQ(zrk.expire_time, 1900000000);
  EXPECT_TRUE(TakeEvents().empty());

  // A refused refresh token: false with the code and text; an undecodable secret: false, code untouched.
  auto bad = zeroed<_Stream_TokenInfo>();
  snprintf(bad->app_key, sizeof bad->app_key, "%s", kAppKey);
  ASSERT_TRUE(Quex_Encode_String(kAppSecret, bad->app_secret, sizeof bad->app_secret));
  snprintf(bad->refresh_token, sizeof bad->refresh_token, "%s", "iot-refresh-unknown");
  EXPECT_FALSE(Quex_Stream_CreateSessionByTokenEx(bad.get()));
  EXPECT_NE(bad->out_code, 200);
  EXPECT_STRNE(bad->error_message, "");
  auto garbled = zeroed<_Stream_TokenInfo>();
  snprintf(garbled->app_secret, sizeof garbled->app_secret, "%s", "not an encoded secret");
  garbled->out_code = 4242;
  EXPECT_FALSE(Quex_Stream_CreateSessionByTokenEx(garbled.get()));
  EXPECT_EQ(garbled->out_code, 4242);
}

}  // namespace
