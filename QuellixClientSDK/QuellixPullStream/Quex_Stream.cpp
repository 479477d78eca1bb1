// The stream functions: argument checks and conversions of their own, the
// session chains and the queries; everything about ports goes to the module.
#include "QuellixPullStream/Quex_Stream.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "QuellixPullStream/StreamAddress.h"
#include "QuellixPullStream/StreamMdl.h"
#include "QuellixPullStream/picture/StreamPicture.h"
#include "common/AppKeyEncode/AppKeyDecode.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/TextField.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

// Records handed to the cloud client as they are must have its layout.
static_assert(sizeof(_Stream_DeviceList) == sizeof(_DeviceList), "device list layout");
// Only the sizes are compared, so two swapped fields of equal size would still pass. A change to
// one record of a pair has to be made at the same place in the other, because the queries below
// cast pointers between them.
static_assert(sizeof(_Stream_RecordList) == sizeof(_RecordList), "record list layout");
static_assert(sizeof(_Stream_RecordQuery) == sizeof(_RecordQuery), "record query layout");
static_assert(sizeof(_Stream_MonthRecord) == sizeof(_MonthRecord), "month record layout");
static_assert(sizeof(_Stream_EventQuery) == sizeof(_EventQuery), "event query layout");
static_assert(sizeof(_Stream_EventList) == sizeof(_EventList), "event list layout");
static_assert(sizeof(_Stream_TriggerPicInfo) == sizeof(_TriggerPicInfo), "trigger record layout");
static_assert(sizeof(_STREAM_PLAY_INFO) == sizeof(_PLAY_INFO), "play info layout");

namespace {

CStreamMdl* Mdl() { return CStreamMdl::Instance(); }

// A zeroed cloud record on the heap (the lists are too big for a stack).
template <typename T>
std::unique_ptr<T> Zeroed() {
  // The memset runs over the finished object, so T must be a plain record: a member with a
  // constructor or with memory of its own would be overwritten.
  std::unique_ptr<T> p(new T);
  memset(p.get(), 0, sizeof(T));
  return p;
}

// The module's credentials for a cloud call; cleared again when it goes.
struct Credentials {
  _AuthCode auth;
  // Each instance takes its own copy, so a call that is under way keeps the credentials it started
  // with. The queries declare it in the smallest scope that covers the cloud call, which also sets
  // how long the secrets stay in memory.
  Credentials() {
    memset(&auth, 0, sizeof auth);
    Mdl()->GetAuthInfo(auth);
  }
  ~Credentials() { OPENSSL_cleanse(&auth, sizeof auth); }
};

// Decodes an encoded secret field in place: false when the decoder refuses it.
bool DecodeSecret(char* field, size_t size) {
  // The decoder writes to a buffer of its own, so a refused field keeps its encoded text. On
  // success the field holds the plain secret, and calling an Ex function again with the same
  // record would decode it a second time; the caller has to fill in the encoded form anew.
  std::vector<char> plain(1024, '\0');
  AppKeyDecode decoder;
  if (!decoder.DecodeString(field, plain.data(), static_cast<int>(plain.size()))) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return false;
  }
  // The encoded text may be longer than the plain one; clearing the field first leaves no tail of
  // it behind the new terminator.
  memset(field, 0, size);
  qx::CopyToField(field, size, plain.data());
  OPENSSL_cleanse(plain.data(), plain.size());
  return true;
}

// After a device authorisation: MQTT channel and log-service token.
void StartChannels(const char* app_key, const char* app_secret, const char* host) {
  _AEPAuthInfo aep;
  memset(&aep, 0, sizeof aep);
  // The request record takes pointers to writable characters, so the constant inputs are copied
  // into strings. These must live until the Quellix_AEPAuth call is over, and the copy of the
  // secret is wiped separately at the end, since wiping aep clears only the pointer to it.
  std::string key = app_key, secret = app_secret, h = host;
  aep.app_key = &key[0];
  aep.app_secret = &secret[0];
  aep.host = &h[0];
  Quellix_AEPAuth(&aep);
  if (aep.out_code == 200) {
    // The MQTT channel depends on the device authorisation alone. When the token query after it
    // fails, the channel stays set up and only the log-service token is missing; neither failure
    // is reported to the caller, it is just logged.
    Mdl()->InitMqtt(aep.product_key, aep.device_name, aep.device_secret);
    _ZRKTokenInfo zrk;
    memset(&zrk, 0, sizeof zrk);
    qx::CopyToField(zrk.app_key, sizeof zrk.app_key, app_key);
    qx::CopyToField(zrk.app_secret, sizeof zrk.app_secret, app_secret);
    qx::CopyToField(zrk.host, sizeof zrk.host, host);
    Quellix_QueryZRKToekn(&zrk);
    if (zrk.out_code == 200)
      Mdl()->SetZRKInfo(zrk);
    else
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "query zrk token failed, out code=%d", zrk.out_code);
    OPENSSL_cleanse(&zrk, sizeof zrk);
  } else {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "device authorisation failed, out code=%d", aep.out_code);
  }
  OPENSSL_cleanse(&aep, sizeof aep);
  OPENSSL_cleanse(&secret[0], secret.size());
}

// Completion of the password and OAuth sessions.
bool CompleteSession(_AuthCode& cloud, _Stream_AuthCode* auth) {
  // Takes the answer of the last cloud step, where 200 is success. The two output fields are
  // cleared before the check, so a failed login cannot leave the token and identity of an earlier
  // one in the caller's record.
  auth->out_code = cloud.out_code;
  memset(auth->refresh_token, 0, sizeof auth->refresh_token);
  memset(auth->identity_id, 0, sizeof auth->identity_id);
  if (cloud.out_code != 200) {
    qx::CopyToField(auth->error_message, sizeof auth->error_message, cloud.error_message);
    return false;
  }
  qx::CopyToField(auth->refresh_token, sizeof auth->refresh_token, cloud.refresh_token);
  qx::CopyToField(auth->identity_id, sizeof auth->identity_id, cloud.identity_id);
  // The module gets the new credentials before StartChannels runs, and only on success: a refused
  // login leaves those of the previous session in force.
  Mdl()->SetAuthInfo(auth->app_key, auth->app_secret, auth->host, cloud.iot_token, cloud.refresh_token,
                     cloud.identity_id);
  Mdl()->SetIotToken(cloud.iot_token);
  StartChannels(auth->app_key, auth->app_secret, auth->host);
  return true;
}

// A relay-only session on an encrypted relay address of the cloud.
long OpenRelay(const char* iot_id, _URLInfo& info, Stream_StreamMode mode, void* hwnd) {
  // The fixed arguments make this a first opening (reopen count 0), with no peer-to-peer
  // configuration and not as a pre-connection, so the session is not entered in the pre-connection
  // table.
  _RtmpConfig rtmp;
  BuildRtmpConfig(info, &rtmp);
  return Mdl()->p2pOpen(iot_id, nullptr, &rtmp, 0, false, mode, hwnd);
}

// One session per camera for live view. A live view opened by
// Quex_Stream_RealPlay and a pre-connection of the same camera exclude each
// other: no pre-connection is made while the camera's live view is open or
// being opened, and a pre-connection that was being opened when a live view
// of its camera started is closed again instead of entered. Its lock is held
// only for short look-ups: nothing here waits for a session to open.
class LiveViews {
 public:
  // A live view of the device starts: the pre-connected channel it may play
  // on (Quex_Stream_QueryConnectedChannel), looked up under the lock that
  // enters pre-connections; the device counts as being opened until End.
  long Begin(char* iot_id, int stream_type, _PreCreateType* type) {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    // Look-up and count happen under one lock. A pre-connection is therefore either entered before
    // this point, and can be found here, or it meets the raised count in EnterPreConnection and is
    // refused. The table's own lock is taken inside this one, so code that holds the table's lock
    // must not call into LiveViews.
    long port = Quex_Stream_QueryConnectedChannel(iot_id, stream_type, type);
    ++opening_[iot_id];
    return port;
  }
  // The opening ended; a port above 0 is a new session of the device, live until Closed.
  void End(const std::string& iot_id, long port) {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    // A count and not a flag, because the same camera can be opened twice at once: two Begin calls
    // make 2, the first End leaves 1 and the device still blocks pre-connections, the second End
    // reaches 0 and removes the entry. HasLocked relies on that removal, as it tests only whether
    // the key exists.
    auto it = opening_.find(iot_id);
    if (it != opening_.end() && --it->second <= 0) opening_.erase(it);
    if (port > 0) open_[port] = iot_id;
  }
  void Closed(long port) {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    // Ports that were never entered, such as those of recordings or talk sessions, are simply not
    // found, so Quex_Stream_Close can call this for any port.
    open_.erase(port);
  }
  void Clear() {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    // opening_ is left alone: a live view still being opened has its End to come, which takes its
    // own count back.
    open_.clear();
  }
  bool Has(const std::string& iot_id) {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    return HasLocked(iot_id);
  }
  // Enters a new pre-connection in the table unless a live view of its
  // device started meanwhile: false then, and nothing is entered.
  bool EnterPreConnection(const std::string& iot_id, const StreamhandleInfo& e) {
    // The check and the entry must stay under one lock. If it were dropped in between, a live view
    // could begin after the check, miss the entry in its look-up, and the camera would end up with
    // two sessions.
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    if (HasLocked(iot_id)) return false;
    Mdl()->PreConnectTable().AddStreamHandle(iot_id, e);
    return true;
  }

 private:
  bool HasLocked(const std::string& iot_id) const {
    // The caller holds mutex_. The key test covers devices still being opened; the walk is needed
    // because open_ is keyed by port, and one device may appear there under several ports.
    if (opening_.count(iot_id)) return true;
    for (const auto& it : open_)
      if (it.second == iot_id) return true;
    return false;
  }
  qx::CheckedMutex mutex_;
  std::map<std::string, int> opening_;  // device -> live views being opened
  std::map<long, std::string> open_;    // port -> device, one per open live view
};

LiveViews& Live() {
  static LiveViews views;
  return views;
}

// Live view on the pre-connected channel port (0: none) or in a new session;
// new_session tells which.
long OpenLiveView(char* iot_id, int stream_type, void* hWnd, long port, _PreCreateType type, bool* new_session) {
  if (port > 0) {
    // The channel is taken over when nothing plays on it yet or when it already plays the wanted
    // type. If it plays the main stream and the sub stream is asked for, the code falls through to
    // a new session and leaves the running picture as it is.
    if (!Mdl()->IsPlay(port) || Mdl()->GetStreamtype(port) == stream_type) {
      Quex_Stream_QueryAndPlay(iot_id, stream_type, SM_STREAME_REALTIME, hWnd);
      // The picture has just been started over the relay, which is ready first here. The addresses
      // are then asked for once more to add peer-to-peer to the same port; if that query fails or
      // the device does not support it, the port is returned all the same and play goes on over
      // the relay.
      if (type == PreCreate_RTMP) {
        Credentials c;
        auto info = Zeroed<_URLInfo>();
        Quellix_GetLiveUrl(&c.auth, iot_id, stream_type, true, info.get());
        if (info->outCode == 200 && info->support_p2p_precreate) {
          _P2PConfig p2p;
          BuildP2PConfig(*info, stream_type, &p2p);
          Quex_Stream_PreCreateP2P(port, &p2p);
          OPENSSL_cleanse(&p2p, sizeof p2p);
        }
        OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
      }
      return port;
    }
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "port=%ld, pre-connection plays the other stream type, new session", port);
  }
  Credentials c;
  auto info = Zeroed<_URLInfo>();
  Quellix_GetLiveUrl(&c.auth, iot_id, stream_type, false, info.get());
  long result = 0;
  if (info->outCode == 401) {
    // Raised on port 0, as no session exists yet. The text is limited to 255 characters by
    // strnlen, so a field that fills up without a terminator is not read past that length. The
    // function then returns 0 like any other failed opening.
    Mdl()->RaiseEvent(0, EVENT_AUTH_ERROR, std::string(info->error_message, strnlen(info->error_message, 255)));
  } else if (info->outCode == 200) {
    _P2PConfig p2p;
    BuildP2PConfig(*info, stream_type, &p2p);
    _RtmpConfig rtmp;
    BuildRtmpConfig(*info, &rtmp);
    // Both transports go into one session. Only a port above 0 sets new_session, and
    // Quex_Stream_RealPlay uses that to decide whether the device is entered as a live view.
    result = Mdl()->p2pOpen(iot_id, &p2p, &rtmp, 0, false, SM_STREAME_REALTIME, hWnd);
    *new_session = result > 0;
    OPENSSL_cleanse(&p2p, sizeof p2p);
  }
  OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
  return result;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Set-up

long Quex_Stream_Init() { return Mdl()->Init(); }
long Quex_Stream_Exit() {
  // The live views are forgotten whatever the module answers, and its answer is passed on
  // unchanged.
  long rc = Mdl()->Exit();
  Live().Clear();
  return rc;
}

long Quex_Stream_SetEnvironment(Environment_Type env) {
  Quellix_SetEnvironment(env == ENV_TEST ? "TEST" : env == ENV_PRE ? "PRE" : "");
  Mdl()->SetEnvironment(env);
  return 0;
}

bool Quex_Stream_SetDomain(_Stream_RegionTypes region) {
  Mdl()->SetDomain(region);
  Quellix_SetDomain(static_cast<_Zanx_RegionTypes>(region));
  return true;
}

long Quex_Stream_SetLogLevel(Stream_LogLevel level) {
  // The result is not used; the call makes sure Instance has run before the levels are set.
  Mdl();
  // One number is cast to three different enumerations, for this library, the playback engine and
  // the peer-to-peer transport. Their values have to keep the same numeric order, or a level would
  // mean something different in one of them.
  SetLogLevel(static_cast<LogLevel>(level));
  Quex_Play_SetLogLevel(static_cast<PLAY_LogLevel>(level));
  Zan_peerConn_setLogLevel(static_cast<RTC_LOG_LEVEL>(level));
  return 1;
}

bool Quex_Stream_SetLogCallback(Stream_LOG_CallBack proc, long long user) {
  Mdl()->SetLogCallback(proc, user);
  return true;
}

long Quex_Stream_SetDecStrategy(DECODE_STRATEGY strategy) {
  Quex_Play_SetDecType(strategy);
  return 1;
}

bool Quex_Stream_SetDisplyBuf(int frame_count) { return Quex_Play_SetDisplyBuf(frame_count); }
bool Quex_Stream_SetMaxJitterBufferSizeInMs(int ms) { return Quex_Play_SetMaxJitterBufferSizeInMs(ms); }
bool Quex_Stream_SetJVM(void* vm) { return Quex_Play_SetJVM(vm); }

void Quex_Stream_SetQxDumpDir(const char* folder, int length) { Mdl()->SetQxDumpDir(folder, length); }
char* Quex_Stream_GetQxDumpDir() { return Mdl()->GetQxDumpDir(); }
bool Quex_Stream_QxDumpEnabled() { return Mdl()->QxDumpEnabled(); }

bool Quex_Stream_SetZRKToken(_Stream_ZRK_TokenInfo* info) {
  if (!info) return false;
  _ZRKTokenInfo zrk;
  // The fields that have no counterpart in the caller's record, such as app_key and host, stay
  // zero. The local copy holds the access key secret and is wiped once the module has been given
  // it.
  memset(&zrk, 0, sizeof zrk);
  qx::CopyToField(zrk.endpoint, sizeof zrk.endpoint, info->endpoint);
  qx::CopyToField(zrk.project, sizeof zrk.project, info->project);
  qx::CopyToField(zrk.logstore, sizeof zrk.logstore, info->logstore);
  qx::CopyToField(zrk.accesskey_id, sizeof zrk.accesskey_id, info->accesskey_id);
  qx::CopyToField(zrk.accesskey_secret, sizeof zrk.accesskey_secret, info->accesskey_secret);
  qx::CopyToField(zrk.security_token, sizeof zrk.security_token, info->security_token);
  zrk.expire_time = info->expire_time;
  Mdl()->SetZRKInfo(zrk);
  OPENSSL_cleanse(&zrk, sizeof zrk);
  return true;
}

// ---------------------------------------------------------------------------
// Callbacks

bool Quex_Stream_SetDisplayCallBack(Stream_DisplayCallBack proc, long long user) {
  Mdl()->setDisplayCallback(proc, user);
  return true;
}
bool Quex_Stream_SetAudioCallBack(Stream_AudioCallBack proc, long long user) {
  Mdl()->setAudioCallback(proc, user);
  return true;
}
bool Quex_Stream_SetEventCallBack(Stream_EventCallBack proc, long long user) {
  Mdl()->setEventCallback(proc, user);
  return true;
}
bool Quex_Stream_SetSEICallBack(Stream_SEI_CallBack proc, long long user) {
  Mdl()->SetSEICallback(proc, user);
  return true;
}
bool Quex_Stream_SetStreamCallBack(Stream_StreamCallBack proc, long long user) {
  Mdl()->setStreamCallback(proc, user);
  return true;
}
bool Quex_Stream_P2P_SetSignalCallBack(Stream_P2P_Signal_CallBack proc, long user) {
  Mdl()->setP2PSignalCallback(proc, user);
  return true;
}

// ---------------------------------------------------------------------------
// Sessions

bool Quex_Stream_CreateSessionByAuth(_Stream_AuthCode* auth) {
  if (!auth) return false;
  _AuthCode cloud;
  memset(&cloud, 0, sizeof cloud);
  qx::CopyToField(cloud.app_key, sizeof cloud.app_key, auth->app_key);
  qx::CopyToField(cloud.app_secret, sizeof cloud.app_secret, auth->app_secret);
  qx::CopyToField(cloud.host, sizeof cloud.host, auth->host);
  qx::CopyToField(cloud.user_name, sizeof cloud.user_name, auth->user_name);
  qx::CopyToField(cloud.password, sizeof cloud.password, auth->password);
  Quellix_GetOAToken(&cloud);
  // The two steps use different success codes: the account step answers 1, the token step 200.
  // With any other first code the second step is skipped, and that code goes to CompleteSession as
  // it is, which copies it to the caller.
  if (cloud.out_code == 1)
    Quellix_GetIotToken(&cloud);
  else
    qx::CopyToField(auth->error_message, sizeof auth->error_message, cloud.error_message);
  bool r = CompleteSession(cloud, auth);
  OPENSSL_cleanse(&cloud, sizeof cloud);
  return r;
}

bool Quex_Stream_CreateSessionByAuthEx(_Stream_AuthCode* auth) {
  // The secret is decoded inside the caller's record, which the plain variant then reads, so after
  // the call the record holds the plain text.
  if (!auth || !DecodeSecret(auth->app_secret, sizeof auth->app_secret)) return false;
  return Quex_Stream_CreateSessionByAuth(auth);
}

bool Quex_Stream_CreateSessionByOauth2(_Stream_AuthCode* auth) {
  if (!auth || !DecodeSecret(auth->app_secret, sizeof auth->app_secret)) return false;
  _AuthCode cloud;
  memset(&cloud, 0, sizeof cloud);
  qx::CopyToField(cloud.app_key, sizeof cloud.app_key, auth->app_key);
  qx::CopyToField(cloud.app_secret, sizeof cloud.app_secret, auth->app_secret);
  qx::CopyToField(cloud.auth_code, sizeof cloud.auth_code, auth->auth_code);
  qx::CopyToField(cloud.country_code, sizeof cloud.country_code, auth->country_code);
  Quellix_GetOATokenByOauth(&cloud);
  // Same two steps and success codes as in Quex_Stream_CreateSessionByAuth, but the login starts
  // from an authorisation code and a country code instead of a user name and password. The host is
  // not passed to the cloud here; CompleteSession still reads it from the caller's record.
  if (cloud.out_code == 1)
    Quellix_GetIotTokenByOauth(&cloud);
  else
    qx::CopyToField(auth->error_message, sizeof auth->error_message, cloud.error_message);
  bool r = CompleteSession(cloud, auth);
  OPENSSL_cleanse(&cloud, sizeof cloud);
  return r;
}

bool Quex_Stream_CreateSessionByToken(_Stream_TokenInfo* info) {
  if (!info) return false;
  _AuthCode cloud;
  memset(&cloud, 0, sizeof cloud);
  qx::CopyToField(cloud.app_key, sizeof cloud.app_key, info->app_key);
  qx::CopyToField(cloud.app_secret, sizeof cloud.app_secret, info->app_secret);
  qx::CopyToField(cloud.host, sizeof cloud.host, info->host);
  qx::CopyToField(cloud.refresh_token, sizeof cloud.refresh_token, info->refresh_token);
  qx::CopyToField(cloud.identity_id, sizeof cloud.identity_id, info->identity_id);
  // With a refresh token at hand the account step is not needed: this flag marks the request as a
  // refresh, and the single call answers 200 on success. The renewed tokens go to the module only;
  // the caller's record receives just the code and, on failure, the message.
  cloud.is_refresh = true;
  Quellix_GetIotToken(&cloud);
  info->out_code = cloud.out_code;
  if (cloud.out_code != 200) {
    qx::CopyToField(info->error_message, sizeof info->error_message, cloud.error_message);
    OPENSSL_cleanse(&cloud, sizeof cloud);
    return false;
  }
  Mdl()->SetAuthInfo(info->app_key, info->app_secret, info->host, cloud.iot_token, cloud.refresh_token,
                     cloud.identity_id);
  Mdl()->SetIotToken(cloud.iot_token);
  OPENSSL_cleanse(&cloud, sizeof cloud);
  StartChannels(info->app_key, info->app_secret, info->host);
  return true;
}

bool Quex_Stream_CreateSessionByTokenEx(_Stream_TokenInfo* info) {
  if (!info || !DecodeSecret(info->app_secret, sizeof info->app_secret)) return false;
  return Quex_Stream_CreateSessionByToken(info);
}

// ---------------------------------------------------------------------------
// Opening

long Quex_Stream_RealPlay(char* iot_id, int stream_type, void* hWnd) {
  if (!iot_id) return 0;
  _PreCreateType type = PreCreate_NONE;
  // Begin and End must stay paired around the opening, with no return between them: a missing End
  // would leave the device counted as being opened and block its pre-connections for good. No
  // LiveViews lock is held while OpenLiveView waits for the cloud.
  const long pre = Live().Begin(iot_id, stream_type, &type);
  bool new_session = false;
  const long port = OpenLiveView(iot_id, stream_type, hWnd, pre, type, &new_session);
  // A reused pre-connection is passed as 0, because its port already has an entry in the
  // pre-connection table. Only a port opened by this call becomes a live view that
  // Quex_Stream_Close later removes.
  Live().End(iot_id, new_session ? port : 0);
  return port;
}

long Quex_Stream_QueryConnectedChannel(char* iot_id, int stream_type, _PreCreateType* type) {
  if (!iot_id) return 0;
  // LiveViews::Begin calls this while holding its lock, so nothing here may call into LiveViews.
  // The type is written only when a port is found, and names peer-to-peer if both transports are
  // up. An entry whose port was closed has both statuses disconnected and fails the support check,
  // so its handle of -1 is not returned.
  StreamhandleInfo e;
  if (Mdl()->PreConnectTable().GetStreamByIotId(iot_id, &e) != 0) return 0;
  if (!CheckSupportPreCreate(e, stream_type)) return 0;
  if (type) *type = e.p2p_status == Status_Connected ? PreCreate_P2P : PreCreate_RTMP;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "QueryConnectedChannel, iotid=%s, port=%ld", iot_id, e.stream_handle);
  return e.stream_handle;
}

long Quex_Stream_QueryAndPlay(char* iot_id, int stream_type, Stream_StreamMode mode, void* hWnd) {
  (void)mode;
  if (!iot_id) return 0;
  StreamhandleInfo e;
  if (Mdl()->PreConnectTable().GetStreamByIotId(iot_id, &e) != 0) return 0;
  if (!CheckSupportPreCreate(e, stream_type)) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_QueryAndPlay port=%ld, status is disconnect, close it",
           e.stream_handle);
    // What Close does depends on the entry. With both transports down the port is really closed.
    // If the sub stream was asked for while only the relay is up, the entry still counts as live
    // and the port is merely stopped. A handle of -1 from a dead entry is ignored there.
    Quex_Stream_Close(e.stream_handle);
    return 0;
  }
  if (e.p2p_status == Status_Connected) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_QueryAndPlay port=%ld, play over p2p", e.stream_handle);
    Mdl()->PlayP2P(e.stream_handle, stream_type, hWnd);
  } else {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_QueryAndPlay port=%ld, play over rtmp", e.stream_handle);
    // The relay plays type 0 only, and CheckSupportPreCreate has let no other type get here
    // without a peer-to-peer connection.
    Mdl()->PlayRtmp(e.stream_handle, 0, hWnd);
  }
  return e.stream_handle;
}

long Quex_Stream_PreCreate(_P2PConfig* p2p, _RtmpConfig* rtmp, char* iot_id) {
  if (!iot_id || !iot_id[0]) return 0;
  // An early look that spares the work of opening. It does not settle the matter, since a live
  // view can start right after it; EnterPreConnection checks again under the lock.
  if (Live().Has(iot_id)) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate, iotid=%s, live view open, not pre-connected", iot_id);
    return 0;
  }
  CPreConnect& table = Mdl()->PreConnectTable();
  // Each transport is judged on its own, and one the device already has is dropped from the
  // request. For example, with peer-to-peer connecting and no relay support in the entry, a
  // request for both goes on with the relay alone; if nothing is left, no session is opened.
  int p2p_count = table.GetP2PConnectingCountByIotId(iot_id);
  if (p2p && p2p_count > 0) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate, iotid=%s, p2p count=%d, p2p dropped", iot_id,
           p2p_count);
    p2p = nullptr;
  }
  int rtmp_count = table.GetRtmpConnectingCountByIotId(iot_id);
  if (rtmp && rtmp_count > 0) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate, iotid=%s, rtmp count=%d, rtmp dropped", iot_id,
           rtmp_count);
    rtmp = nullptr;
  }
  if (!p2p && !rtmp) return 0;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate, iotid=%s", iot_id);
  StreamhandleInfo e;
  e.support_p2p_precreate = p2p != nullptr;
  e.support_rtmp_precreate = rtmp != nullptr;
  e.p2p_status = p2p ? Status_Connecting : Status_Disconnect;
  e.rtmp_status = rtmp ? Status_Connecting : Status_Disconnect;
  long entered = 0;
  bool live_meanwhile = false;
  // Entered before either transport starts: a connection on a short path
  // reports within milliseconds, and a report for a port not yet in the
  // table would be lost (the entry would say connecting for good).
  const std::string device = iot_id;
  // The callback gets the new port before the transports start and writes to locals of this
  // function through references, so it must not be kept beyond this call. Returning false refuses
  // the port. live_meanwhile then tells this refusal from an ordinary failure, and entered
  // remembers the port in case the opening fails after the entry was made.
  long port = Mdl()->p2pOpen(iot_id, p2p, rtmp, 0, true, SM_STREAME_REALTIME, nullptr, [&](long p) {
    e.stream_handle = p;
    if (!Live().EnterPreConnection(device, e)) {
      live_meanwhile = true;
      return false;
    }
    entered = p;
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate AddStreamHandle, handle=%ld, status is connecting", p);
    return true;
  });
  if (live_meanwhile) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "Quex_Stream_PreCreate, iotid=%s, live view started meanwhile, not opened",
           iot_id);
    return 0;
  }
  // A session that could not be opened leaves no live entry: nothing is connecting.
  if (port <= 0) {
    // The result carries no usable port here, so the entry is found by the one the callback
    // stored. When the callback never ran, entered is still 0 and there is nothing to undo.
    if (entered > 0) table.DelStreamHandle(entered);
    return 0;
  }
  CPreConnect::TellOpened(port);
  return port;
}

bool Quex_Stream_PreCreateP2P(long port, _P2PConfig* p2p) {
  StreamhandleInfo e;
  // Works only for a port in the pre-connection table whose peer-to-peer path is not connected
  // yet. True means that the attempt was handed to the module, not that the connection came about;
  // the result shows later in the entry's status.
  if (Mdl()->PreConnectTable().GetStatusByHandle(port, &e) != 0 || e.p2p_status == Status_Connected) return false;
  Mdl()->TryP2PConnect(port, p2p);
  return true;
}

long Quex_Stream_LocalVod(char* iot_id, int file_start_time, int file_end_time, int seek_time, int rec_type,
                          void* hWnd) {
  if (!iot_id) return 0;
  Credentials c;
  auto info = Zeroed<_URLInfo>();
  Quellix_GetLocalVodUrl(&c.auth, iot_id, file_start_time, file_end_time, seek_time, rec_type, info.get());
  // A refused address query gives port 0. The session is opened without the device id and is not
  // entered among the live views, so playing a recording does not keep the camera from being
  // pre-connected.
  long port = info->outCode == 200 ? OpenRelay(nullptr, *info, SM_STREAME_FILE, hWnd) : 0;
  OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
  return port;
}

long Quex_Stream_CloudVod(char* iot_id, char* file_name, int* out_code, char* out_buffer, int out_len) {
  if (!iot_id || !file_name) return 0;
  Credentials c;
  auto info = Zeroed<_URLInfo>();
  Quellix_GetCloudVodUrl(&c.auth, iot_id, file_name, info.get());
  // Opens no session and returns 0 in every case: the answer is in out_code and out_buffer. The
  // address is copied whatever the code is, cut to out_len, so the caller has to look at out_code
  // first.
  if (out_code) *out_code = info->outCode;
  if (out_buffer && out_len >= 1) qx::CopyToField(out_buffer, static_cast<size_t>(out_len), info->relayUrl);
  return 0;
}

long Quex_Stream_Open_HLS(char* url, int begin_time, void* hWnd) {
  if (!url) return 0;
  return Mdl()->OpenHLS(url, begin_time, hWnd);
}

long Quex_Stream_Talk(char* iot_id) {
  if (!iot_id) return 0;
  Credentials c;
  auto info = Zeroed<_URLInfo>();
  Quellix_GetTalkUrl(&c.auth, iot_id, info.get());
  long port = info->outCode == 200 ? OpenRelay(nullptr, *info, SM_STREAME_TALK, nullptr) : 0;
  OPENSSL_cleanse(info.get(), sizeof(_URLInfo));
  return port;
}

long Quex_Stream_Open(_RtmpConfig* config, int reopen_count, Stream_StreamMode mode, void* hWnd) {
  if (!config) return 0;
  return Mdl()->p2pOpen(nullptr, nullptr, config, reopen_count, false, mode, hWnd);
}

long Quex_Stream_Open_Ext(char* url, Stream_StreamMode mode, void* hWnd) {
  if (!url) return 0;
  // 16-bit characters: the low byte of each, up to the terminator or 4095 characters.
  std::string narrow;
  // The low byte comes first in each pair: the bytes 61 00 62 00 00 00 give "ab". A character
  // above 255 loses its high byte, so only addresses in single-byte characters come through
  // unchanged. The text must end with two zero bytes unless it fills all 4095 characters.
  for (size_t i = 0; i < 4095; ++i) {
    unsigned char lo = static_cast<unsigned char>(url[2 * i]);
    unsigned char hi = static_cast<unsigned char>(url[2 * i + 1]);
    if (lo == 0 && hi == 0) break;
    narrow.push_back(static_cast<char>(lo));
  }
  _RtmpConfig rtmp;
  memset(&rtmp, 0, sizeof rtmp);
  // relayUrl points into narrow, which therefore has to outlive the opening call.
  rtmp.relayUrl = &narrow[0];
  return Mdl()->p2pOpen(nullptr, nullptr, &rtmp, 0, false, mode, hWnd);
}

long Quex_Stream_P2P_Open(_P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, char* iot_id, Stream_StreamMode mode,
                          void* hWnd) {
  return Mdl()->p2pOpen(iot_id, p2p, rtmp, reopen_count, false, mode, hWnd);
}

long Quex_Stream_P2P_ReOpen(long port, _P2PConfig* p2p, _RtmpConfig* rtmp) {
  return Mdl()->p2pReOpen(port, p2p, rtmp);
}

long Quex_Stream_P2P_HandleSignalMsg(char* message) {
  if (message) Zan_peerConn_handleSignalMsg(message);
  return 0;
}

bool Quex_Stream_Close(long port) {
  if (port < 1) return true;
  StreamhandleInfo e;
  CPreConnect& table = Mdl()->PreConnectTable();
  // A pre-connection that can still be played is only stopped, and its port and entry stay for the
  // next live view. Peer-to-peer that is merely connecting does not count: with the relay
  // disconnected such a port is closed for real, whereas a connecting relay is enough to keep it.
  bool live = table.GetStatusByHandle(port, &e) == 0 &&
              (e.p2p_status == Status_Connected || e.rtmp_status == Status_Connecting ||
               e.rtmp_status == Status_Connected);
  if (live) {
    Mdl()->Stop(port);
    return true;
  }
  // The entry is made dead before the port is closed, so that a live view starting meanwhile no
  // longer finds the closing port in the table. For a port without an entry this does nothing.
  table.DelStreamHandle(port);
  Mdl()->close(port);
  Live().Closed(port);
  return true;
}

// ---------------------------------------------------------------------------
// Control and queries of a port

bool Quex_Stream_SetSpeed(long port, PLAYBACK_SPEED speed) { return Mdl()->SetSpeed(port, speed); }
bool Quex_Stream_Pause(long port, bool pause) { return Mdl()->pause(port, pause); }
bool Quex_Stream_Seek(long port, int ms) { return Mdl()->seek(port, ms); }
double Quex_Stream_GetDuration(long port) { return Mdl()->getDuration(port); }
long Quex_Stream_GetCurrentDuration(long port) { return Mdl()->getCurDuration(port); }
bool Quex_Stream_GetPlayInfo(long port, _STREAM_PLAY_INFO* info) {
  return info && Mdl()->getPlayInfo(port, info);
}
bool Quex_Stream_StartConvMp4(long port, const char* file_name) {
  return file_name && Mdl()->StartConvMp4(port, file_name);
}
long Quex_Stream_GetCurMp4Duration(long port) { return Mdl()->GetCurMp4Duration(port); }
bool Quex_Stream_StopConvMp4(long port) { return Mdl()->StopConvMp4(port); }

bool Quex_Stream_SetColor(long port, int brightness, int contrast, int saturation, int hue) {
  // All four values are checked before any is applied, both limits included: 0 and 128 pass, 129
  // in one of them leaves the colours untouched. True says only that the values were in range, not
  // that the port exists.
  for (int v : {brightness, contrast, saturation, hue})
    if (v < 0 || v > 128) return false;
  Mdl()->SetColor(port, brightness, contrast, saturation, hue);
  return true;
}

bool Quex_Stream_GetColor(long port, int* brightness, int* contrast, int* saturation, int* hue) {
  Mdl()->GetColor(port, brightness, contrast, saturation, hue);
  return true;
}

DECODE_TYPE Quex_Stream_GetDecType(long port) { return static_cast<DECODE_TYPE>(Mdl()->GetDecType(port)); }

unsigned char* Quex_Stream_LockAndGetBuffer(long port, int* width, int* height) {
  return Mdl()->LockAndGetBuffer(port, width, height);
}
bool Quex_Stream_ReleaseBuffer(long port) { return Mdl()->ReleaseBuffer(port); }
bool Quex_Stream_PlaySound(long port) { return Mdl()->PlaySound(port); }
bool Quex_Stream_StopSound() {
  Quex_Play_StopSound();
  return true;
}
bool Quex_Stream_PlayOne(long port) { return Mdl()->PlayOne(port); }
long Quex_Stream_P2P_GetConnType(long port) { return Mdl()->p2pGetConnType(port); }

bool Quex_Stream_SetTalkFormat(long port, _AudioFormat format, int bits_per_sample, int samples_per_sec,
                               int channels) {
  return Mdl()->SetTalkInfo(port, bits_per_sample, samples_per_sec, channels, format);
}

bool Quex_Stream_SendTalkData(long port, char* data, int length, unsigned timestamp) {
  return Mdl()->SendTalkData(port, data, length, timestamp);
}

// ---------------------------------------------------------------------------
// Thing functions

bool Quex_Stream_ThingSetProperty(char* iot_id, char* params, char* response, int length) {
  // The five thing functions work alike: a fresh copy of the credentials for the one call, the
  // arguments passed on unchecked, and the cloud client's own result returned. The copy is wiped
  // after the result has been taken.
  Credentials c;
  return Quellix_ThingSetProperty(&c.auth, iot_id, params, response, length);
}
bool Quex_Stream_ThingSetExtProperty(char* iot_id, char* data_key, char* data_value, char* response, int length) {
  Credentials c;
  return Quellix_ThingSetExtProperty(&c.auth, iot_id, data_key, data_value, response, length);
}
bool Quex_Stream_ThingGetProperty(char* iot_id, char* response, int length) {
  Credentials c;
  return Quellix_ThingGetProperty(&c.auth, iot_id, response, length);
}
bool Quex_Stream_ThingGetExtProperty(char* iot_id, char* data_key, char* response, int length) {
  Credentials c;
  return Quellix_ThingGetExtProperty(&c.auth, iot_id, data_key, response, length);
}
bool Quex_Stream_ThingService(char* iot_id, char* identifier, char* params, char* response, int length) {
  Credentials c;
  return Quellix_ThingService(&c.auth, iot_id, identifier, params, response, length);
}

// ---------------------------------------------------------------------------
// Queries

bool Quex_Stream_GetDeviceList(_Stream_DeviceList* list) {
  if (!list) return true;
  {
    // The inner block ends the life of the credentials before the loop below, which may start many
    // pre-connections.
    Credentials c;
    Quellix_GetDeviceList(&c.auth, reinterpret_cast<_DeviceList*>(list));
  }
  if (list->total < 1) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "device list, out code=%d, %s", list->out_code,
           std::string(list->error_message, strnlen(list->error_message, sizeof list->error_message)).c_str());
    return true;
  }
  // The count comes from the answer and is cut to 1024 before it is used as an index limit.
  const int total = std::min(list->total, 1024);
  for (int i = 0; i < total; ++i) {
    const _Stream_DeviceInfo& d = list->devs[i];
    if (d.status != 1) continue;
    std::string id(d.iot_id, strnlen(d.iot_id, sizeof d.iot_id));
    StreamhandleInfo e;
    // Besides returning the list, the query pre-connects devices with status 1 that have no entry
    // yet, or whose relay was supported and is now disconnected. An entry made for peer-to-peer
    // alone is left as it is. The function returns true in every case; success shows in out_code.
    if (Mdl()->PreConnectTable().GetStreamByIotId(id, &e) != 0 ||
        (e.rtmp_status == Status_Disconnect && e.support_rtmp_precreate))
      Mdl()->AddPreConnect(id);
  }
  return true;
}

bool Quex_Stream_GetSubDeviceList(char* gateway_id, _Stream_DeviceList* list) {
  if (!list) return true;
  Credentials c;
  Quellix_GetSubDeviceList(&c.auth, gateway_id, reinterpret_cast<_DeviceList*>(list));
  return true;
}

void Quex_Stream_QueryRecordList(char* iot_id, _Stream_RecordQuery* query, _Stream_RecordList* list) {
  if (!list) return;
  Credentials c;
  Quellix_QueryRecordList(&c.auth, iot_id, reinterpret_cast<_RecordQuery*>(query),
                          reinterpret_cast<_RecordList*>(list));
}

void Quex_Stream_QueryCloudRecordList(char* iot_id, _Stream_RecordQuery* query, _Stream_RecordList* list) {
  if (!list) return;
  // The answer goes to a buffer of its own because the caller gets it filtered and in another
  // order. kept holds pointers into that buffer, so it must stay unchanged until the copy loop is
  // done.
  auto got = Zeroed<_RecordList>();
  {
    Credentials c;
    Quellix_QueryCloudRecordList(&c.auth, iot_id, reinterpret_cast<_RecordQuery*>(query), got.get());
  }
  list->out_code = got->out_code;
  if (got->total < 1) {
    memcpy(list->error_message, got->error_message, sizeof list->error_message);
    return;
  }
  const int total = std::min(got->total, 512);
  // Grouped by type 0..4 in that order, by start time within a type (ties keep the answer's order).
  std::vector<const _RecordInfo*> kept;
  // Records of other types are dropped, so the total given back can be below the cloud's. With
  // (type, start) of (3,50), (0,90), (7,10), (0,20) the type 7 record goes, and the caller gets
  // (0,20), (0,90), (3,50) and a total of 3.
  for (int i = 0; i < total; ++i)
    if (got->records[i].type >= 0 && got->records[i].type <= 4) kept.push_back(&got->records[i]);
  std::stable_sort(kept.begin(), kept.end(), [](const _RecordInfo* a, const _RecordInfo* b) {
    return a->type != b->type ? a->type < b->type : a->start_time < b->start_time;
  });
  for (size_t i = 0; i < kept.size(); ++i) memcpy(&list->records[i], kept[i], sizeof(_RecordInfo));
  list->total = static_cast<int>(kept.size());
}

void Quex_Stream_QueryMonthRecord(char* iot_id, char* month, _Stream_MonthRecord* record) {
  if (!record) return;
  Credentials c;
  Quellix_QueryMonthRecord(&c.auth, iot_id, month, reinterpret_cast<_MonthRecord*>(record));
}

bool Quex_Stream_QueryEventList(char* iot_id, _Stream_EventQuery* query, _Stream_EventList* list) {
  if (!list) return true;
  Credentials c;
  Quellix_QueryEventList(&c.auth, iot_id, reinterpret_cast<_EventQuery*>(query), reinterpret_cast<_EventList*>(list));
  return true;
}

bool Quex_Stream_BatchGetPicUrlById(char* iot_id, _Stream_BatchDownloadPicInfo* info) {
  if (!info) return false;
  auto cloud = Zeroed<_BatchDownloadPicInfo>();
  // The caller's count, within the 100 entries the records hold.
  const int num = std::max(0, std::min(info->pic_num, 100));
  cloud->pic_num = num;
  for (int i = 0; i < num; ++i) {
    // The cloud record receives a pointer to the caller's id and no copy, so the id must end
    // inside its field. The last byte is overwritten for that, and an id filling the whole field
    // loses its last character.
    info->pics[i].pic_id[sizeof info->pics[i].pic_id - 1] = '\0';
    cloud->pics[i].pic_id = info->pics[i].pic_id;
  }
  {
    Credentials c;
    Quellix_BatchDownloadPicByIds(&c.auth, iot_id, cloud.get());
  }
  info->out_code = cloud->out_code;
  if (cloud->out_code != 200) {
    memcpy(info->error_message, cloud->error_message, sizeof info->error_message);
    return false;
  }
  for (int i = 0; i < num; ++i) {
    // One picture without an address fails the whole call, although out_code is 200 by then.
    // Addresses before it have already been copied to the caller and those after it have not, so
    // on false the list must not be taken as complete.
    if (!cloud->pics[i].pic_url[0]) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "BatchGetPicUrlById, picture %d has no address", i);
      return false;
    }
    qx::CopyToField(info->pics[i].pic_url, sizeof info->pics[i].pic_url, cloud->pics[i].pic_url);
  }
  return true;
}

bool Quex_Stream_BatchDownloadPicByUrl(char* iot_id, _Stream_BatchDownloadPicByUrlInfo* info) {
  (void)iot_id;
  // The addresses are already in info, so neither the device id nor the module's credentials are
  // needed.
  return StreamPicture_BatchDownloadPicByUrl(info);
}

bool Quex_Stream_TriggerPicture(char* iot_id, _Stream_TriggerPicInfo* info) {
  if (!info) return true;
  Credentials c;
  Quellix_TriggerPicture(&c.auth, iot_id, reinterpret_cast<_TriggerPicInfo*>(info));
  return true;
}

bool Quex_Stream_ConvertToJPG(unsigned char* i420, int width, int height, const char* file_name) {
  return StreamPicture_ConvertToJPG(i420, width, height, file_name);
}

}  // extern "C"
