#include "ZankitIot.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "CaBundle.h"
#include "ZankitTunables.h"
#include "PlatformHost.h"
#include "HeldLocks.h"

namespace {

const char kLogTag[] = "mqtt";

struct Subscription {
  std::string topic;
  int qos;
  ZankitMqttEventHandler cb;
  void* context;
};

struct Arrived {
  std::string topic;
  std::string payload;
  int qos;
  bool retain;
};

// One reconnect attempt, run on a thread of its own: it includes the broker's
// name look-up, which can block for long, so it never runs inside a caller's
// Yield. A job whose client was destroyed meanwhile frees the client itself.
struct ReconnectJob {
  mosquitto* mosq = nullptr;
  std::string host;  // the broker's, looked up before the attempt
  int port = 0;
  SSL_CTX* tls = nullptr;  // the client's TLS context (lives as long as the process)
  std::string ca;          // the "ca_bundle" setting when the attempt was scheduled
  qhost::Counted<std::mutex> m;
  bool done = false;
  bool orphaned = false;
  int rc = MOSQ_ERR_SUCCESS;
};

std::atomic<void (*)()> g_reconnect_hook{nullptr};

// Whatever a reconnect attempt does in the crypto library (TLS context,
// certificate loading, and freeing its client when that was given up) runs
// under this mutex, one at a time: an abandoned attempt may still be setting
// up while a new client connects, and the system's crypto library is not safe
// with two set-ups at once. At process exit the mutex is taken for good, so
// that no attempt starts its set-up or connection while the process ends; an
// attempt that comes later waits on it until the process ends. The exit waits
// at most kExitSetupWaitMs for an attempt under way (its second look-up of a
// name the resolver has just answered, its TLS set-up) and then goes on
// without it: the crypto library has no clean-up at exit (tlstrust), so an
// attempt still inside it, however long a loaded machine makes its reading
// of the certificate bundles, never meets freed memory there. The broker's
// name is looked up before the mutex is taken, so a look-up that hangs holds
// no quit: the exit takes the mutex at once and the attempt is abandoned with
// the process.
std::timed_mutex& SetupMutex() {
  static std::timed_mutex* m = new std::timed_mutex;  // never destroyed: attempts may end during exit
  return *m;
}
std::atomic<bool> g_exiting{false};
void StopAttemptsAtExit() {
  g_exiting.store(true);
  // Held from here to the end; when the wait runs out, the exit goes on
  // without it, and an attempt that takes the mutex later sees g_exiting.
  (void)SetupMutex().try_lock_for(std::chrono::milliseconds(zk_tun::kExitSetupWaitMs));
}

// The broker's name, looked up as the library's connect does: MOSQ_ERR_SUCCESS
// when it has an address.
int LookUpBroker(const std::string& host, int port) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  qhost::MayBlock("name look-up");
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (found) freeaddrinfo(found);
  return rc == 0 ? MOSQ_ERR_SUCCESS : MOSQ_ERR_EAI;
}

struct Library {
  qhost::Counted<std::recursive_mutex> mutex;
  int region = 0;
  int env = 0;
  bool open = false;
  ZankitDeviceMeta meta{};
  std::string client_id;

  mosquitto* mosq = nullptr;
  SSL_CTX* tls = nullptr;  // mosq's TLS context (BrokerContext)
  std::string host;  // the broker in use
  int port = 0;
  bool link = false;       // a socket is up or being set up
  bool connected = false;  // the broker accepted the login
  bool answered = false;   // a connect answer arrived
  int answer_rc = -1;
  bool ever_connected = false;
  // When the broker accepted the login of the connection in use (on the
  // clock the back-off runs on); 0 while there is none.
  int64_t connected_since_ms = 0;
  // When a reconnected link came up (real time), until the broker answers.
  int64_t reconnected_link_since_ms = 0;
  int backoff_ms = zk_tun::kReconnectFirstMs;
  int64_t next_attempt_ms = 0;
  std::map<int, int> granted;  // awaited subscription request id -> granted QoS
  std::set<int> awaited;       // subscription request ids a caller waits for
  bool reconnected = false;    // a reconnect is still to be reported
  std::shared_ptr<ReconnectJob> job;  // the reconnect attempt under way
  std::vector<Subscription> subs;
  std::deque<Arrived> pending;
};

Library& Lib() {
  static Library lib;
  return lib;
}

const char* EnvName(int env) {
  switch (env) {
    case 1:
      return "pre";
    case 2:
      return "test";
    default:
      return "online";
  }
}

// The broker's answer to a reconnect is a network wait: it is timed on the
// steady clock, not on the settable one the back-off runs on (a test that
// runs that clock fast would otherwise cut every handshake short).
int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ScheduleReconnect(Library& l) {
  // Only a connection that stayed up a while starts the back-off afresh; one
  // lost soon after its login counts as another failure.
  if (l.connected_since_ms != 0 && qhost::MonoNowMs() - l.connected_since_ms >= zk_tun::kSteadyLinkMs)
    l.backoff_ms = zk_tun::kReconnectFirstMs;
  l.connected_since_ms = 0;
  l.link = false;
  l.connected = false;
  l.reconnected_link_since_ms = 0;
  l.next_attempt_ms = qhost::MonoNowMs() + l.backoff_ms;
  qhost::Log(qhost::kWarning, kLogTag, "mqtt: connection lost, next attempt in %d ms", l.backoff_ms);
  l.backoff_ms = std::min(l.backoff_ms * 2, zk_tun::kReconnectMaxMs);
}

void OnConnect(mosquitto* mosq, void*, int rc) {
  Library& l = Lib();
  l.answered = true;
  l.answer_rc = rc;
  if (rc != 0) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: broker refused the login: %s", mosquitto_reason_string(rc));
    l.connected = false;
    return;
  }
  l.connected = true;
  l.connected_since_ms = qhost::MonoNowMs();
  if (l.ever_connected) {
    qhost::Log(qhost::kInfo, kLogTag, "mqtt: reconnected, subscribing %zu topics again", l.subs.size());
    for (const auto& s : l.subs) mosquitto_subscribe(mosq, nullptr, s.topic.c_str(), s.qos);
    l.reconnected = true;
  }
  l.ever_connected = true;
}

void OnDisconnect(mosquitto*, void*, int rc) {
  Library& l = Lib();
  l.connected = false;
  if (rc != 0) qhost::Log(qhost::kWarning, kLogTag, "mqtt: disconnected: %s", mosquitto_strerror(rc));
}

void OnSubscribe(mosquitto*, void*, int mid, int count, const int* granted) {
  // Only answers someone waits for are kept (the renewals after a reconnect are not).
  Library& l = Lib();
  if (l.awaited.count(mid)) l.granted[mid] = count > 0 ? granted[0] : 0x80;
}

void OnMessage(mosquitto*, void*, const mosquitto_message* m) {
  Library& l = Lib();
  if (!m || !m->topic) return;
  if (l.pending.size() >= zk_tun::kMaxPendingMessages) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: %zu messages waiting, one dropped", l.pending.size());
    return;
  }
  if (m->payloadlen > 0 && static_cast<size_t>(m->payloadlen) > zk_tun::kMaxMessageBytes) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: a message of %d bytes on %s dropped (more than %zu)", m->payloadlen,
           m->topic, zk_tun::kMaxMessageBytes);
    return;
  }
  std::string payload;
  if (m->payload && m->payloadlen > 0) payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
  l.pending.push_back(Arrived{m->topic, std::move(payload), m->qos, m->retain});
}

// Runs the connection until done() holds or the wait ends: true when done() held.
template <class Done>
bool RunUntil(Library& l, Done done, int wait_ms) {
  int64_t deadline = qhost::MonoNowMs() + wait_ms;
  while (!done()) {
    int64_t left = deadline - qhost::MonoNowMs();
    if (left <= 0 || !l.mosq) return false;
    // Under the library's mutex, which every entry holds (the library is run
    // by one caller at a time, each wait bounded): only a lock beyond it
    // counts.
    qhost::MayBlock("network wait", 1);
    int rc = mosquitto_loop(l.mosq, static_cast<int>(std::min<int64_t>(left, 50)), 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      qhost::Log(qhost::kError, kLogTag, "mqtt: %s", mosquitto_strerror(rc));
      return done();
    }
  }
  return true;
}

void DestroyClient(Library& l) {
  bool handed_over = false;
  if (std::shared_ptr<ReconnectJob> job = std::move(l.job)) {
    {
      std::lock_guard<qhost::Counted<std::mutex>> lock(job->m);
      if (!job->done) {
        job->orphaned = true;  // the job frees the client when its attempt returns
        handed_over = true;
      }
    }
    // An attempt that has ended may have dropped its share already: this one
    // frees the job, so only once its lock is released.
    job.reset();
  }
  if (l.mosq) {
    if (!handed_over) {
      if (l.connected) mosquitto_disconnect(l.mosq);
      mosquitto_destroy(l.mosq);
    }
    l.mosq = nullptr;
  }
  l.tls = nullptr;
  l.link = l.connected = l.answered = l.ever_connected = false;
  l.connected_since_ms = 0;
  l.granted.clear();
  l.awaited.clear();
  l.reconnected = false;
  l.subs.clear();
  l.pending.clear();
  l.backoff_ms = zk_tun::kReconnectFirstMs;
}

bool IsNumericHost(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The TLS context of the connections to one broker host: TLS 1.2 or newer,
// the peer's chain verified and its certificate checked against the host (a
// name, or an address literal against the certificate's addresses). The
// library is handed it in place of its own, so that the trust is the one
// every TLS client of the process has (tlstrust), put in before each
// connection. One context per host for the process's life: the library
// keeps a reference to a context it never used, so contexts made per client
// would pile up; the hosts are the few of the settings.
SSL_CTX* BrokerContext(const std::string& host) {
  static std::mutex m;
  static auto* contexts = new std::map<std::string, SSL_CTX*>();  // never freed: see above
  {
    std::lock_guard<std::mutex> l(m);
    auto it = contexts->find(host);
    if (it != contexts->end()) return it->second;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool named = IsNumericHost(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                         : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
  if (!named || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  std::lock_guard<std::mutex> l(m);
  auto it = contexts->find(host);
  if (it != contexts->end()) {  // made meanwhile
    SSL_CTX_free(ctx);
    return it->second;
  }
  (*contexts)[host] = ctx;
  return ctx;
}

// The trust of the next connection made with ctx: the system's authorities
// and the bundle's certificates as the file is now, as the HTTPS clients have
// them; a bundle that is missing, unreadable or holds no certificate adds
// nothing. Called under the set-up mutex, while no connection of ctx is in
// a handshake.
bool UseTrust(SSL_CTX* ctx, const std::string& ca) {
  int added = 0;
  if (!tlstrust::UseSharedStore(ctx, ca, &added)) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: no certificate store");
    return false;
  }
  if (!ca.empty() && added < 0)
    qhost::Log(qhost::kWarning, kLogTag, "mqtt: ca bundle cannot be read: %s", ca.c_str());
  else if (!ca.empty() && added == 0)
    qhost::Log(qhost::kWarning, kLogTag, "mqtt: ca bundle holds no certificate: %s", ca.c_str());
  return true;
}

// Hands the client our TLS context for host; its trust is put in before each
// connection (UseTrust).
SSL_CTX* ConfigureTls(mosquitto* mosq, const std::string& host) {
  SSL_CTX* ctx = BrokerContext(host);
  int rc = ctx ? mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) : MOSQ_ERR_TLS;
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx);
  if (rc != MOSQ_ERR_SUCCESS) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: TLS set-up failed: %s", mosquitto_strerror(rc));
    return nullptr;
  }
  return ctx;
}

// MQTT 3.1.1, whatever the library's default: the platform's broker is a
// peer whose protocol version we do not choose, and every broker speaks
// 3.1.1. It also keeps the library's MQTT 5 property parser, whose handling
// of a property id it does not know ends the process, away from anything a
// broker sends: in 3.1.1 no incoming packet carries properties.
bool SpeakMqtt311(mosquitto* mosq) {
  const int rc = mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (rc != MOSQ_ERR_SUCCESS) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: protocol version not set: %s", mosquitto_strerror(rc));
    return false;
  }
  return true;
}

void Deliver(Library& l) {
  if (l.reconnected) {
    l.reconnected = false;
    // Each subscriber hears of the reconnect once.
    std::vector<std::pair<ZankitMqttEventHandler, void*>> told;
    std::vector<Subscription> subs = l.subs;
    for (const auto& s : subs) {
      if (!s.cb || std::find(told.begin(), told.end(), std::make_pair(s.cb, s.context)) != told.end()) continue;
      told.emplace_back(s.cb, s.context);
      ZankitMqttEventMsg ev{ZANKIT_MQTT_EVENT_RECONNECTED, nullptr};
      s.cb(s.context, nullptr, &ev);
    }
  }
  while (!l.pending.empty()) {
    Arrived a = std::move(l.pending.front());
    l.pending.pop_front();
    // Copy the matching subscriptions: a callback may change the list.
    std::vector<Subscription> targets;
    for (const auto& s : l.subs) {
      bool match = false;
      if (mosquitto_topic_matches_sub(s.topic.c_str(), a.topic.c_str(), &match) == MOSQ_ERR_SUCCESS && match)
        targets.push_back(s);
    }
    for (const auto& s : targets) {
      ZankitMqttTopicInfo info{};
      info.qos = static_cast<uint8_t>(a.qos);
      info.retain = a.retain ? 1 : 0;
      info.ptopic = a.topic.data();
      info.topic_len = static_cast<uint16_t>(std::min<size_t>(a.topic.size(), 0xffff));
      info.payload = a.payload.data();
      info.payload_len = static_cast<uint32_t>(a.payload.size());
      ZankitMqttEventMsg ev{ZANKIT_MQTT_EVENT_PUBLISH_RECEIVED, &info};
      if (s.cb) s.cb(s.context, nullptr, &ev);
    }
  }
}

}  // namespace

extern "C" {

int Zankit_DerivePassword(const char* client_id, const char* device_secret, char* out, int out_size) {
  if (!client_id || !device_secret || !out || out_size < 65) return -1;
  unsigned char mac[32];
  size_t mac_len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, device_secret, strlen(device_secret),
                 reinterpret_cast<const unsigned char*>(client_id), strlen(client_id), mac, sizeof(mac), &mac_len) ||
      mac_len != sizeof(mac))
    return -1;
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < mac_len; ++i) {
    out[2 * i] = hex[mac[i] >> 4];
    out[2 * i + 1] = hex[mac[i] & 15];
  }
  out[2 * mac_len] = '\0';
  OPENSSL_cleanse(mac, sizeof(mac));
  return 0;
}

int IOT_Ioctl(int option, void* data) {
  if (!data) return -1;
  int v = *static_cast<int*>(data);
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  switch (option) {
    case ZANKIT_IOCTL_SET_REGION:
      if (v < 0 || v > 5) return -1;
      l.region = v;
      return 0;
    case ZANKIT_IOCTL_SET_ENV:
      if (v < 0 || v > 2) return -1;
      l.env = v;
      return 0;
    case ZANKIT_IOCTL_SET_DYNAMIC_REG:
      return v == 0 ? 0 : -1;
    default:
      return -1;
  }
}

int IOT_Zankit_Open(int dev_type, void* meta_info) {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
  if (dev_type != ZANKIT_DEV_MASTER || !meta_info) return -1;
  const ZankitDeviceMeta* m = static_cast<const ZankitDeviceMeta*>(meta_info);
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (l.open) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: the master device is open already");
    return -1;
  }
  ZankitDeviceMeta copy{};
  memcpy(copy.product_key, m->product_key, sizeof(copy.product_key) - 1);
  memcpy(copy.device_name, m->device_name, sizeof(copy.device_name) - 1);
  memcpy(copy.device_secret, m->device_secret, sizeof(copy.device_secret) - 1);
  if (!copy.product_key[0] || !copy.device_name[0] || !copy.device_secret[0]) {
    OPENSSL_cleanse(&copy, sizeof(copy));
    return -1;
  }
  // A peer that went away must fail a write, not end the process.
  struct sigaction sa;
  if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  l.meta = copy;
  OPENSSL_cleanse(&copy, sizeof(copy));
  l.client_id = std::string(l.meta.device_name) + "&" + l.meta.product_key;
  l.open = true;
  return 0;
}

int IOT_Zankit_Connect(int devid) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (!l.open || devid != ZANKIT_DEV_MASTER) return -1;
  if (l.mosq) return l.connected ? 0 : -1;

  std::string suffix = std::string(EnvName(l.env)) + "." + std::to_string(l.region);
  std::string host = qhost::Setting("mqtt_host." + suffix);
  std::string port_text = qhost::Setting("mqtt_port." + suffix);
  if (host.empty()) {
    std::string fallback = std::string(EnvName(l.env)) + ".0";
    host = qhost::Setting("mqtt_host." + fallback);
    port_text = qhost::Setting("mqtt_port." + fallback);
  }
  if (host.empty()) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: no broker set for %s", suffix.c_str());
    return -1;
  }
  int port = zk_tun::kDefaultPort;
  if (!port_text.empty()) {
    char* end = nullptr;
    long v = strtol(port_text.c_str(), &end, 10);
    if (!end || *end || v < 1 || v > 65535) {
      qhost::Log(qhost::kError, kLogTag, "mqtt: bad broker port %s", port_text.c_str());
      return -1;
    }
    port = static_cast<int>(v);
  }

  l.mosq = mosquitto_new(l.client_id.c_str(), true, nullptr);
  if (!l.mosq) return -1;
  if (!SpeakMqtt311(l.mosq)) {
    DestroyClient(l);
    return -1;
  }
  char password[65];
  if (Zankit_DerivePassword(l.client_id.c_str(), l.meta.device_secret, password, sizeof(password)) != 0 ||
      mosquitto_username_pw_set(l.mosq, l.client_id.c_str(), password) != MOSQ_ERR_SUCCESS ||
      !(l.tls = ConfigureTls(l.mosq, host))) {
    OPENSSL_cleanse(password, sizeof(password));
    DestroyClient(l);
    return -1;
  }
  OPENSSL_cleanse(password, sizeof(password));
  mosquitto_connect_callback_set(l.mosq, OnConnect);
  mosquitto_disconnect_callback_set(l.mosq, OnDisconnect);
  mosquitto_subscribe_callback_set(l.mosq, OnSubscribe);
  mosquitto_message_callback_set(l.mosq, OnMessage);

  l.host = host;
  l.port = port;
  l.answered = false;
  int rc;
  {
    std::lock_guard<std::timed_mutex> setup(SetupMutex());
    rc = UseTrust(l.tls, qhost::Setting("ca_bundle")) ? mosquitto_connect_async(l.mosq, host.c_str(), port,
                                                                                 zk_tun::kKeepAliveSeconds)
                                                      : MOSQ_ERR_TLS;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: connect to %s:%d failed: %s", host.c_str(), port,
           mosquitto_strerror(rc));
    DestroyClient(l);
    return -1;
  }
  l.link = true;
  if (!RunUntil(l, [&] { return l.answered; }, zk_tun::kAnswerWaitMs) || !l.connected) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: no login at %s:%d", host.c_str(), port);
    DestroyClient(l);
    return -1;
  }
  qhost::Log(qhost::kInfo, kLogTag, "mqtt: connected to %s:%d", host.c_str(), port);
  return 0;
}

int IOT_Zankit_Close(int devid) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (!l.open || devid != ZANKIT_DEV_MASTER) return -1;
  DestroyClient(l);
  OPENSSL_cleanse(&l.meta, sizeof(l.meta));
  l.client_id.clear();
  l.open = false;
  return 0;
}

int IOT_MQTT_Subscribe(void* handle, const char* topic, int qos, ZankitMqttEventHandler cb, void* pcontext) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (handle || !topic || qos < 0 || qos > 1 || !l.mosq || !l.connected) return -1;
  if (mosquitto_sub_topic_check(topic) != MOSQ_ERR_SUCCESS) return -1;
  int mid = 0;
  if (mosquitto_subscribe(l.mosq, &mid, topic, qos) != MOSQ_ERR_SUCCESS) return -1;
  l.awaited.insert(mid);
  bool answered = RunUntil(l, [&] { return l.granted.count(mid) > 0; }, zk_tun::kAnswerWaitMs);
  int granted = answered ? l.granted[mid] : 0x80;
  l.awaited.erase(mid);
  l.granted.erase(mid);
  if (!answered || granted > 2) return -1;
  auto it = std::find_if(l.subs.begin(), l.subs.end(), [&](const Subscription& s) { return s.topic == topic; });
  if (it != l.subs.end())
    *it = Subscription{topic, qos, cb, pcontext};
  else
    l.subs.push_back(Subscription{topic, qos, cb, pcontext});
  return mid > 0 ? mid : 1;
}

int IOT_MQTT_Publish(void* handle, const char* topic, ZankitMqttTopicInfo* info) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (handle || !topic || !info || info->qos > 1 || (!info->payload && info->payload_len)) return -1;
  if (!l.mosq || !l.connected) return -1;
  int mid = 0;
  int rc = mosquitto_publish(l.mosq, &mid, topic, static_cast<int>(info->payload_len), info->payload, info->qos,
                             info->retain != 0);
  if (rc != MOSQ_ERR_SUCCESS) {
    qhost::Log(qhost::kError, kLogTag, "mqtt: publish failed: %s", mosquitto_strerror(rc));
    return -1;
  }
  return mid;
}

int IOT_MQTT_Yield(void* handle, int timeout_ms) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (handle) return -1;
  int64_t deadline = qhost::MonoNowMs() + std::max(timeout_ms, 0);
  do {
    if (!l.mosq) {
      // Nothing to drive: keep the caller's pace.
      int64_t left = deadline - qhost::MonoNowMs();
      if (left > 0) usleep(static_cast<useconds_t>(left * 1000));
      return -1;
    }
    int64_t now = qhost::MonoNowMs();
    if (l.link) {
      int left = static_cast<int>(std::max<int64_t>(deadline - now, 0));
      int rc = mosquitto_loop(l.mosq, left, 1);
      if (rc != MOSQ_ERR_SUCCESS || (l.answered && l.answer_rc != 0)) {
        l.answered = false;
        ScheduleReconnect(l);
      } else if (!l.answered && l.reconnected_link_since_ms != 0 &&
                 RealNowMs() - l.reconnected_link_since_ms > zk_tun::kAnswerWaitMs) {
        // A link that came up but never got through the handshake or login
        // would otherwise be driven for ever.
        qhost::Log(qhost::kWarning, kLogTag, "mqtt: no answer from the broker %d ms after reconnecting",
                   zk_tun::kAnswerWaitMs);
        ScheduleReconnect(l);
      }
    } else if (l.job) {
      // The attempt runs on its own thread; its outcome is taken here.
      bool done;
      int rc;
      {
        std::lock_guard<qhost::Counted<std::mutex>> lock(l.job->m);
        done = l.job->done;
        rc = l.job->rc;
      }
      if (done) {
        l.job.reset();
        if (rc == MOSQ_ERR_SUCCESS) {
          l.link = true;
          l.reconnected_link_since_ms = RealNowMs();
        } else {
          qhost::Log(qhost::kWarning, kLogTag, "mqtt: reconnect failed: %s", mosquitto_strerror(rc));
          ScheduleReconnect(l);
        }
      } else {
        int64_t left = std::min<int64_t>(deadline - now, zk_tun::kReconnectPollMs);
        if (left > 0) usleep(static_cast<useconds_t>(left * 1000));
      }
    } else if (now >= l.next_attempt_ms) {
      l.answered = false;
      auto job = std::make_shared<ReconnectJob>();
      job->mosq = l.mosq;
      job->host = l.host;
      job->port = l.port;
      job->tls = l.tls;
      job->ca = qhost::Setting("ca_bundle");
      l.job = job;
      static std::once_flag at_exit;
      std::call_once(at_exit, [] { atexit(&StopAttemptsAtExit); });
      std::thread([job] {
        pthread_setname_np(pthread_self(), "qx_mqtt_reconn");
        if (auto hook = g_reconnect_hook.load()) hook();
        // The look-up outside the set-up mutex: a quit never waits for it.
        int rc = LookUpBroker(job->host, job->port);
        std::lock_guard<std::timed_mutex> setup(SetupMutex());
        // The process is ending: the crypto library may be cleaning up.
        if (g_exiting.load()) return;
        // A client given up meanwhile is not connected again; else the
        // trust as the bundle is now (the TLS context is this client's
        // host's, and no connection of it is in a handshake: the one client
        // is not driven while its attempt runs, and a given-up one never).
        bool orphaned;
        {
          std::lock_guard<qhost::Counted<std::mutex>> lock(job->m);
          orphaned = job->orphaned;
        }
        if (orphaned) rc = MOSQ_ERR_NO_CONN;
        if (rc == MOSQ_ERR_SUCCESS && !UseTrust(job->tls, job->ca)) rc = MOSQ_ERR_TLS;
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_reconnect_async(job->mosq);
        std::lock_guard<qhost::Counted<std::mutex>> lock(job->m);
        job->rc = rc;
        job->done = true;
        if (job->orphaned) mosquitto_destroy(job->mosq);
        // The crypto library's per-thread state goes now, under the mutex.
        OPENSSL_thread_stop();
      }).detach();
    } else {
      int64_t until = std::min(deadline, l.next_attempt_ms);
      if (until > now) usleep(static_cast<useconds_t>((until - now) * 1000));
    }
    Deliver(l);
  } while (qhost::MonoNowMs() < deadline);
  return l.connected ? 0 : -1;
}

int IOT_MQTT_WaitInfo(void* handle, int* fd, int* want_write, int* max_wait_ms) {
  if (handle || !fd || !want_write || !max_wait_ms) return -1;
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  *fd = -1;
  *want_write = 0;
  *max_wait_ms = -1;
  if (!l.mosq) return 0;
  if (!l.pending.empty() || l.reconnected) {
    *max_wait_ms = 0;  // to be delivered by the next yield
  } else if (l.link) {
    *fd = mosquitto_socket(l.mosq);
    *want_write = mosquitto_want_write(l.mosq) ? 1 : 0;
    *max_wait_ms = zk_tun::kIdleLookMs;
    if (*fd < 0) *max_wait_ms = 0;  // the link broke: the next yield notices it
  } else if (l.job) {
    *max_wait_ms = zk_tun::kReconnectPollMs;  // the attempt's outcome, taken by a yield
  } else {
    // Until the next attempt; the SDK's clock can be stepped (tests), and a
    // step wakes nobody, so it is looked at again every little while.
    *max_wait_ms = static_cast<int>(
        std::min<int64_t>(std::max<int64_t>(0, l.next_attempt_ms - qhost::MonoNowMs()), zk_tun::kClockLookMs));
  }
  return 0;
}

void Zankit_SetReconnectHookForTest(void (*hook)(void)) { g_reconnect_hook.store(hook); }

int Zankit_HeldGrantCount(void) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  return static_cast<int>(l.granted.size() + l.awaited.size());
}

int Zankit_FuzzDeliver(const char* const* filters, int count, const char* topic, const void* payload,
                       int payload_len, ZankitMqttEventHandler cb, void* context) {
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  if (l.mosq || !topic || count < 0) return -1;  // never beside a real connection
  std::vector<Subscription> subs;
  for (int i = 0; i < count; ++i) subs.push_back(Subscription{filters[i], 0, cb, context});
  std::swap(l.subs, subs);
  mosquitto_message m{};
  m.topic = const_cast<char*>(topic);
  m.payload = const_cast<void*>(payload);
  m.payloadlen = payload_len;
  OnMessage(nullptr, nullptr, &m);
  const int taken = static_cast<int>(l.pending.size());
  Deliver(l);
  std::swap(l.subs, subs);
  return taken;
}

int IOT_MQTT_Destroy(void** phandle) {
  if (phandle && *phandle) return -1;
  Library& l = Lib();
  std::lock_guard<qhost::Counted<std::recursive_mutex>> lock(l.mutex);
  DestroyClient(l);
  return 0;
}

}  // extern "C"
