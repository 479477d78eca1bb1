/*
 * Runs one peer connection to a camera, from the offer to the frames and texts it delivers.
 * ConnectToPeer creates the connection and sends the offer; OnMessageFromPeer applies the answer
 * and the candidates, holding back those that come too early. Events of the media layer then reach
 * the client through the callback table, with the connect report made once. All conductors share
 * one factory, guarded by its own mutex, while pc_ and the track times have a mutex each. Client
 * callbacks run with none of these locks held and inside a PeerConnCallbackScope.
 */
#include "peerconn/conductor.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "RtcLog.h"
#include "StunMessage.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"
#include "peerconn/GLOBALDEF.h"
#include "peerconn/PeerConnTunables.h"
#include "peerconn/webrtc_devUnit.h"
#include "common/LockCheck.h"

using qrtc::kError;
using qrtc::kInfo;
using qrtc::kWarning;

namespace {

// Guards g_factory, the one factory shared by all conductors; it is held while the factory is
// created, so two connections starting together cannot make two.
qx::CheckedMutex g_factory_mu;
std::shared_ptr<qrtc::PeerConnectionFactory> g_factory;

std::string GetPeerConnectionString(const std::string& ip, const std::string& port, bool isStun) {
  return std::string(isStun ? "stun:" : "turn:") + ip + ":" + port;
}

// A depth and not a flag, so the end of a nested scope does not clear the outer one. Being per
// thread, it tells Zan_peerConn_init and Zan_peerConn_exit whether the calling thread itself is
// inside a client callback, where waiting for the transport's end could mean waiting for itself.
thread_local int t_callback_depth = 0;

}  // namespace

PeerConnCallbackScope::PeerConnCallbackScope() { ++t_callback_depth; }
PeerConnCallbackScope::~PeerConnCallbackScope() { --t_callback_depth; }
bool PeerConnCallbackScope::Active() { return t_callback_depth > 0; }

Conductor::Conductor(webrtcDevUnit* unit, int connId, PeerConnCallbacks* callbacks, const std::string& sessionId,
                     bool preCreate, long user)
    : unit_(unit),
      conn_id_(connId),
      session_id_(sessionId),
      client_id_(sessionId),
      callbacks_(callbacks),
      user_(user),
      pre_create_(preCreate) {}

// A connection that never got as far as connected_ reports why: 1604 without an answer, 1607 when
// the answer and both a host and a STUN candidate of the camera came, 1606 when the answer came
// but one of those kinds did not. The report goes through unit_, so the unit must still exist
// here.
Conductor::~Conductor() {
  if (!connected_) {
    int code = 1604;
    if (answer_received_) code = (host_candidate_seen_ && srflx_candidate_seen_) ? 1607 : 1606;
    cJSON* params = cJSON_CreateObject();
    cJSON_AddStringToObject(params, "module", "p2p");
    cJSON_AddStringToObject(params, "sessionId", session_id_.c_str());
    cJSON_AddNumberToObject(params, "code", code);
    cJSON_AddNumberToObject(params, "timeConsumed", static_cast<int32_t>(get_mono_time() - connect_time_));
    SendReport(params, "error", code, nullptr);
  }
  std::shared_ptr<qrtc::PeerConnection> pc;
  {
    // Taken out under the lock but closed without it: a media thread that calls pc() meanwhile
    // gets null instead of blocking on a mutex held by the thread that is closing.
    std::lock_guard<qx::CheckedMutex> l(pc_mu_);
    pc.swap(pc_);
  }
  if (pc) pc->Close();
}

// Returns a share, so the connection stays alive for the length of the caller's use even if pc_ is
// emptied meanwhile.
std::shared_ptr<qrtc::PeerConnection> Conductor::pc() {
  std::lock_guard<qx::CheckedMutex> l(pc_mu_);
  return pc_;
}

// The callbacks take a plain char*, so they get a writable copy with a NUL; whatever a client
// writes there leaves session_id_ alone.
std::vector<char> Conductor::SessionIdBuffer() const {
  std::vector<char> sid(session_id_.begin(), session_id_.end());
  sid.push_back('\0');
  return sid;
}

void Conductor::AddSignalFields(cJSON* params, const char* messageType) const {
  cJSON_AddStringToObject(params, "iotId", "");
  cJSON_AddStringToObject(params, "clientId", client_id_.c_str());
  cJSON_AddStringToObject(params, "messageType", messageType);
  cJSON_AddStringToObject(params, "clientType", "pc");
  cJSON_AddStringToObject(params, "channelType", "websocket");
  cJSON_AddStringToObject(params, "sessionId", session_id_.c_str());
}

void Conductor::SendSignal(cJSON* params) {
  _ConductMsgInfo info;
  info.user = user_;
  info.type = 0;
  info.sessionId = session_id_;
  info.version = "1.0.1";
  unit_->sendMessage(params, info);
}

// The method and message end up beside "params" in the envelope, not inside it. A null message
// leaves that member out, and BuildEnvelope writes the code only when it is above 0.
void Conductor::SendReport(cJSON* params, const char* method, int code, const char* message) {
  _ConductMsgInfo info;
  info.user = user_;
  info.type = 1;
  info.sessionId = session_id_;
  info.version = "1.2";
  info.extra["method"] = method;
  if (message) info.extra["message"] = message;
  info.code = code;
  unit_->sendMessage(params, info);
}

// Both server entries name the same host, the second on kSecondStunPort: port 3478 gives
// "stun:host:3478" and "stun:host:3480". Two ports let OnIceCandidate compare the public ports
// seen from each. The credentials are not taken from here but from SetStunCredentials.
void Conductor::SetCoturnInfo(const std::string& ip, const std::string& port, const std::string& user,
                              const std::string& password) {
  (void)user;
  (void)password;
  RTC_LOG(kInfo, "SetCoturnInfo, coturn ip=%s, port=%s", ip.c_str(), port.c_str());
  // An empty address (the name did not resolve) means no server, like "null";
  // host candidates can still connect.
  if (ip == "null" || ip.empty() || port == "0") {
    ice_server1_.clear();
    ice_server2_.clear();
    return;
  }
  ice_server1_ = GetPeerConnectionString(ip, port, true);
  ice_server2_ = GetPeerConnectionString(ip, kSecondStunPort, true);
}

void Conductor::SetStunCredentials(const std::string& user, const std::string& password) {
  stun_user_ = user;
  stun_password_ = password;
}

// Drops the shared factory; the next InitializePeerConnection makes a new one.
void Conductor::CleanUp() {
  std::shared_ptr<qrtc::PeerConnectionFactory> last;
  {
    std::lock_guard<qx::CheckedMutex> l(g_factory_mu);
    last.swap(g_factory);
  }
  // Let go of without the lock: the last share's end joins the factory's thread.
  last.reset();
}

bool Conductor::InitializePeerConnection() {
  {
    std::lock_guard<qx::CheckedMutex> l(g_factory_mu);
    if (!g_factory) {
      // The task poster captures the unit and not this conductor, because the factory is shared
      // and may outlive the conductor that created it. The unit must therefore stay alive as long
      // as the factory can post tasks.
      webrtcDevUnit* unit = unit_;
      g_factory = qrtc::PeerConnectionFactory::Create([unit](qrtc::Task t) { unit->PostTask(std::move(t)); });
    }
    if (!g_factory) return false;
  }
  if (!CreatePeerConnection()) return false;
  AddStreams();
  return true;
}

namespace {
// How long the selected pair may go without an answer before the connection
// counts as lost: the media layer's own time unless the "p2p_lost_ms" setting
// (a whole positive number of milliseconds) gives another.
int LostAfterMs() {
  const std::string v = qx::Setting("p2p_lost_ms");
  char* end = nullptr;
  const long ms = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
  // "3000" gives 3000; "3000ms" stops at the m, and "0", "-5" or "3000000000" are out of range, so
  // each of these falls back to the default.
  if (ms <= 0 || !end || *end != '\0' || ms > std::numeric_limits<int>::max()) return qrtc::IceTimings().disconnect_ms;
  return static_cast<int>(ms);
}
}  // namespace

bool Conductor::CreatePeerConnection() {
  qrtc::RtcConfiguration config;
  // Servers are configured as a pair or not at all; without them only the other kinds of candidate
  // are left to connect with.
  if (!ice_server1_.empty() && !ice_server2_.empty()) {
    config.ice_servers.push_back(ice_server1_);
    config.ice_servers.push_back(ice_server2_);
  }
  config.stun_user = stun_user_;
  config.stun_password = stun_password_;
  config.loopback_only = qx::Setting("p2p_loopback_only", "0") == "1";
  config.timings.disconnect_ms = LostAfterMs();
  std::shared_ptr<qrtc::PeerConnectionFactory> factory;
  {
    // A share is taken so that a CleanUp on another thread cannot end the factory while it creates
    // the connection.
    std::lock_guard<qx::CheckedMutex> l(g_factory_mu);
    factory = g_factory;
  }
  if (!factory) return false;
  std::string error;
  // The connection is given this object as its observer, which is why the destructor closes it
  // before the members go away.
  std::shared_ptr<qrtc::PeerConnection> pc = factory->CreatePeerConnection(config, this, &error);
  if (!pc) {
    RTC_LOG(kError, "CreatePeerConnection failed: %s", error.c_str());
    return false;
  }
  std::lock_guard<qx::CheckedMutex> l(pc_mu_);
  pc_ = pc;
  return true;
}

void Conductor::AddStreams() {
  // The offer describes one local video track ("stream_label0" /
  // "video_label0") whose source never produces a picture.
  if (!pc()) return;
  // GetICEType and SendEncodedImage refuse to work until this is set.
  streams_added_ = true;
}

// Does nothing when a connection already exists. A failure is only logged here; the client's
// connect callback is not called, and the error report follows from the destructor.
void Conductor::ConnectToPeer() {
  if (pc()) return;
  if (!InitializePeerConnection()) {
    RTC_LOG(kError, "InitializePeerConnection failed, connId=%d", conn_id_);
    return;
  }
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  // The offer is returned directly, so OnSuccess runs on the calling thread before ConnectToPeer
  // returns.
  OnSuccess(p->CreateOffer());
}

void Conductor::DisconnectFromCurrentPeer() { RTC_LOG(kInfo, "DisconnectFromCurrentPeer"); }

void Conductor::OnSuccess(const std::string& offer) {
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (!p) return;
  // Set before the offer is sent, so an answer cannot arrive ahead of the local description. The
  // media layer gets the plain offer; the extdata line is added only to the text for the camera.
  p->SetLocalDescription(offer);
  RTC_LOG(kInfo, "OnSuccess");
  RTC_LOG(kInfo, "OnSuccess, offerSdp, connId=%d", conn_id_);

  // The extdata value is the HMAC-SHA1 of the offer's ssrc-group value, keyed with its ice-pwd,
  // written as hex and followed by kExtdataVersion. It depends on the exact offer text, so it must
  // be computed after the offer is final.
  bool found = false;
  const std::string pwd = qrtc::FindLineValue(offer, "a=ice-pwd:", &found);
  std::string group;
  if (found) group = qrtc::FindLineValue(offer, "a=ssrc-group:");
  const std::vector<uint8_t> mac =
      qrtc::HmacSha1(found ? pwd : std::string(), reinterpret_cast<const uint8_t*>(group.data()), group.size());
  const std::string sdp = offer + "a=extdata:" + qrtc::ToHex(mac) + kExtdataVersion + "\r\n";

  cJSON* params = cJSON_CreateObject();
  AddSignalFields(params, "offerSdp");
  cJSON_AddStringToObject(params, "sdp", sdp.c_str());
  {
    std::lock_guard<qx::CheckedMutex> l(track_mu_);
    track_info_.offersdp_time = get_mono_time();
  }
  SendSignal(params);
}

void Conductor::OnFailure(const std::string& error) { RTC_LOG(kError, "OnFailure %s", error.c_str()); }

void Conductor::OnIceCandidate(const std::string& mid, int mline_index, const qrtc::Candidate& c) {
  // Only UDP candidates are passed to the camera.
  if (c.protocol != "udp") return;
  if (c.TypeName() == "stun") {
    // Zero means no STUN candidate yet. The first one only stores its port; each later one is
    // reported against it, so ports 40000 and 40002 give a diff of 2. Either way the candidate
    // still goes to the camera below.
    if (first_stun_port_ == 0) {
      first_stun_port_ = c.address.port;
    } else {
      cJSON* params = cJSON_CreateObject();
      cJSON_AddStringToObject(params, "content", "stunPortDiff");
      cJSON_AddStringToObject(params, "sessionId", session_id_.c_str());
      cJSON_AddNumberToObject(params, "stunPort1", first_stun_port_);
      cJSON_AddNumberToObject(params, "stunPort2", c.address.port);
      cJSON_AddNumberToObject(params, "diff", std::abs(static_cast<int>(c.address.port) - first_stun_port_));
      cJSON_AddStringToObject(params, "sdkVersion", "v1.0.0");
      SendReport(params, "realtimeTracking", 200, "Success");
    }
  }
  RTC_LOG(kInfo, "OnIceCandidate, type is %s, candidate type is %s , ip is %s, connId=%d", mid.c_str(),
          c.TypeName().c_str(), c.address.IpText().c_str(), conn_id_);
  const std::string line = c.ToSdpLine();
  if (line.empty()) {
    RTC_LOG(kError, "Failed to serialize candidate");
    return;
  }
  cJSON* params = cJSON_CreateObject();
  cJSON_AddStringToObject(params, "sdpMid", mid.c_str());
  cJSON_AddNumberToObject(params, "sdpMLineIndex", mline_index);
  cJSON_AddStringToObject(params, "candidate", line.c_str());
  AddSignalFields(params, "candidate");
  SendSignal(params);
}

void Conductor::OnMessageFromPeer(const cJSON* params) {
  SignalParams p;
  if (!ReadSignalParams(params, &p)) return;
  if (p.messageType == "answerSdp") {
    // Only the first answer counts; a repeat is refused before it can overwrite the answer time or
    // the remote description.
    if (answer_received_) {
      RTC_LOG(kWarning, "sdp already exit, connId=%d", conn_id_);
      return;
    }
    {
      std::lock_guard<qx::CheckedMutex> l(track_mu_);
      track_info_.answersdp_time = get_mono_time();
    }
    // Must be set before the waiting candidates are replayed below, or the recursive calls would
    // queue them again.
    answer_received_ = true;
    RTC_LOG(kInfo, "recv answer sdp, connId=%d", conn_id_);
    if (!p.has_sdp) return;
    std::shared_ptr<qrtc::PeerConnection> pcp = pc();
    std::string error;
    if (!pcp || !pcp->SetRemoteDescription(p.sdp, &error)) {
      RTC_LOG(kWarning, "Can't parse received session description message. SdpParseError was: %s",
              error.c_str());
    }
    // Swapped into a local queue so the replay never walks the member that OnMessageFromPeer may
    // push to. The replay also runs when the description was refused; the candidates are then
    // tried and at worst logged as failed.
    std::deque<std::string> pending;
    pending.swap(pending_candidates_);
    for (const std::string& text : pending) {
      cJSON* c = cJSON_Parse(text.c_str());
      if (c) OnMessageFromPeer(c);
      cJSON_Delete(c);
    }
  } else if (p.messageType == "candidate") {
    if (!answer_received_) {
      RTC_LOG(kInfo, "recv candidate, but have not recv sdp!!!!! ");
      if (pending_candidates_.size() >= kMaxEarlyCandidates) {
        RTC_LOG(kWarning, "too many candidates before the answer, dropped, connId=%d", conn_id_);
        return;
      }
      // Kept as text because params belongs to the caller and may be gone when the answer comes.
      // With 32 waiting, the 33rd is dropped above.
      char* text = cJSON_PrintUnformatted(params);
      if (text) pending_candidates_.push_back(text);
      cJSON_free(text);
      return;
    }
    ApplyCandidate(params);
  }
}

void Conductor::ApplyCandidate(const cJSON* params) {
  SignalParams p;
  if (!ReadSignalParams(params, &p) || !p.has_sdpMid || !p.has_sdpMLineIndex || !p.has_candidate) return;
  qrtc::Candidate c;
  std::string error;
  // Parsed here only to learn the type and address; AddIceCandidate gets the original text.
  if (!qrtc::Candidate::Parse(p.candidate, &c, &error)) {
    RTC_LOG(kWarning, "Can't parse received candidate message. SdpParseError was: %s", error.c_str());
    return;
  }
  const std::string type = c.TypeName();
  // These two flags only choose between 1606 and 1607 in the destructor. They record what the
  // camera offered, even if adding the candidate fails below.
  if (type == "local") host_candidate_seen_ = true;
  if (type == "stun") srflx_candidate_seen_ = true;
  RTC_LOG(kInfo, "recv candidate, type is %s , ip is %s, connId=%d", type.c_str(), c.address.IpText().c_str(),
          conn_id_);
  std::shared_ptr<qrtc::PeerConnection> pcp = pc();
  if (!pcp || !pcp->AddIceCandidate(p.sdpMid, p.sdpMLineIndex, p.candidate, &error)) {
    RTC_LOG(kWarning, "Failed to apply the received candidate");
  }
}

void Conductor::OnIceConnectionChange(qrtc::IceState state) {
  if (state == qrtc::IceState::kConnected) {
    OnConnectCallback(0);
  } else if (state == qrtc::IceState::kDisconnected) {
    PeerConnOnDisconnect cb = callbacks_ ? callbacks_->OnDisconnect.load() : nullptr;
    // The flag is set only when there is a callback to call, so a loss without one does not use up
    // the single report.
    if (disconnect_reported_ || !cb) return;
    disconnect_reported_ = true;
    RTC_LOG(kWarning, "On rtcp heartbeat timeOut, client uuid = %s, connId = %d", client_id_.c_str(), conn_id_);
    std::vector<char> sid = SessionIdBuffer();
    {
      PeerConnCallbackScope in_callback;
      cb(conn_id_, sid.data(), user_);
    }
  }
}

// Reached from the ICE state change and from the first frame, whichever comes first; the
// compare-exchange lets one caller through. The callback is checked before it, so a missing
// callback does not consume the report.
void Conductor::OnConnectCallback(int result) {
  PeerConnOnConnect cb = callbacks_ ? callbacks_->OnConnect.load() : nullptr;
  if (!cb) return;
  bool expected = false;
  if (!connect_reported_.compare_exchange_strong(expected, true)) return;
  RTC_LOG(kInfo, "OnConnectCallback, devUuid=%s, connId=%d, result=%d", session_id_.c_str(), conn_id_, result);
  _peerConn_TrackInfo info;
  {
    // Copied under the lock, so the client gets a consistent set of times and can call back into
    // the transport without track_mu_ held. The copy lives only for the call.
    std::lock_guard<qx::CheckedMutex> l(track_mu_);
    track_info_.create_time = connect_time_;
    info = track_info_;
  }
  {
    PeerConnCallbackScope in_callback;
    cb(0, &info, conn_id_, user_);
  }
  // Sent after the callback, so the client knows the connection id before the camera is asked to
  // stream. A connection created in advance skips this and stays idle until a start is sent
  // separately.
  if (!pre_create_) {
    const std::string start = BuildCommand("startStreaming", session_id_, stream_type_);
    SendData(start.c_str(), static_cast<int>(start.size()));
  }
  // Keeps the destructor from sending its error report.
  connected_ = true;
}

void Conductor::OnStunMessage(const std::string& text) {
  PeerConnOnDataRecv cb = callbacks_ ? callbacks_->OnDataRecv.load() : nullptr;
  if (!cb) return;
  // The NUL is added for clients that read a C string but is not counted: "abc" arrives as four
  // bytes with length 3.
  std::vector<char> data(text.begin(), text.end());
  data.push_back('\0');
  std::vector<char> sid = SessionIdBuffer();
  {
    PeerConnCallbackScope in_callback;
    cb(sid.data(), conn_id_, data.data(), static_cast<int>(text.size()), user_);
  }
}

void Conductor::OnDataCallback(const char* data, int len) {
  RTC_LOG(qrtc::kInfo, "before OnDataCallback, connId=%d, len=%d", conn_id_, len);
  // Null data or a length of 0 or less is delivered as an empty text, not dropped.
  OnStunMessage(data && len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string());
  RTC_LOG(qrtc::kInfo, "after OnDataCallback, connId=%d, len=%d", conn_id_, len);
}

void Conductor::OnAddStream(const std::string& track_id) {
  (void)track_id;
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (p) p->AddOrUpdateSink(this);
}

void Conductor::OnFrame(int channel, const qrtc::EncodedImage& image) {
  // Media can arrive before the ICE state change is signalled; the connect report is then made
  // from here, ahead of the frame.
  if (!connect_reported_) {
    RTC_LOG(kInfo, "OnFrame, but have not connect call back");
    OnConnectCallback(0);
  }
  PeerConnOnAVRecv cb = callbacks_ ? callbacks_->OnAVRecv.load() : nullptr;
  if (!cb) {
    RTC_LOG(kWarning, "OnFrame!!!, peerConnCB_ ==  NULL");
    return;
  }
  _peerConn_EncodedFrame frame;
  // The frame's buffer points into image, so it is valid only until this call returns, and a
  // client that needs it longer must copy it.
  if (gate_.Process(image, &frame, conn_id_) != ReceiveGate::kForward) return;
  std::vector<char> sid = SessionIdBuffer();
  {
    PeerConnCallbackScope in_callback;
    cb(sid.data(), conn_id_, channel, &frame, user_);
  }
}

// The text is read up to its NUL and len is ignored, so it cannot carry a NUL inside. The result
// is 0 even when there is no connection to send on.
int Conductor::SendData(const char* text, int len) {
  (void)len;
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (p && text) p->SendStunMessage(text);
  return 0;
}

// The buffer must hold at least 32 bytes; a longer type name is cut. False leaves it untouched.
bool Conductor::GetICEType(char* buffer) {
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (!streams_added_ || !p) return false;
  std::string type;
  if (!p->GetICEType(&type)) return false;
  snprintf(buffer, 32, "%s", type.c_str());
  return true;
}

// Turns a byte budget into a packet count at 1200 bytes each, rounding down: 6000 gives 5 and 1199
// gives 0. The count is cut to 16 bits, so bytes must stay below 78643200.
void Conductor::SetStorePacketsStatus(int id, bool enable, int bytes) {
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (p) p->SetStorePacketsStatus(id, enable, static_cast<uint16_t>(bytes / 1200));
}

// Returns -1 before the streams are added, otherwise 0, also when there is no connection or image.
int Conductor::SendEncodedImage(const _peerConn_EncodedFrame* image) {
  if (!streams_added_) return -1;
  std::shared_ptr<qrtc::PeerConnection> p = pc();
  if (!p || !image) return 0;
  qrtc::SendImage img;
  const bool audio = image->frameType == FrameType_Audio;
  img.kind = audio ? qrtc::kImageAudio : qrtc::kImageVideo;
  // An audio frame is never marked as key, whatever its videoType holds; a zeroed one would read
  // as VIDEO_I_FRAME_1.
  img.key_frame = !audio && image->videoType == VIDEO_I_FRAME_1;
  img.capture_ms = image->capTimeMs;
  img.data = image->buffer;
  // A negative length would become huge as size_t, so it counts as 0, like a null buffer.
  img.length = image->buffer && image->length > 0 ? static_cast<size_t>(image->length) : 0;
  img.info.audio = audio;
  img.info.codec = static_cast<int>(image->encType);
  img.info.sample_rate = image->samples_per_sec;
  img.info.bits_per_sample = image->bit_per_sample;
  img.info.channels = image->audio_channel;
  // Stream 128 is the camera's audio channel, which this client does not
  // send on: its one local track is stream 0. An audio image is not sent
  // in any case.
  p->OnEncodedImage(kSendChannel, img);
  return 0;
}
