/*
 * Gathers the timing facts of one stream session and turns them, together with figures from the
 * playback engine, into JSON texts for a sink. The setters and frame hooks write into one shared
 * state under a mutex, and a sender copies what it needs from there before it builds a record and
 * emits it. The first picture taken by the application opens the way for the start record, which
 * then goes out once per transport until its flag is cleared. CheckTransQuality is the periodic
 * round: it collects play information, and when a period is full it sends the statistic, resets
 * the engine's figures and begins the next period.
 */
#include "QuellixPullStream/telemetry/StreamTelemetry.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>

#include "QuellixPullStream/telemetry/TelemetryTunables.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

const char kPlatform[] = "PC";

// The caller keeps ownership of o. cJSON returns a buffer of its own, which is copied and then
// freed; a failed print gives an empty string.
std::string Print(cJSON* o) {
  char* text = cJSON_PrintUnformatted(o);
  std::string s = text ? text : "";
  cJSON_free(text);
  return s;
}

void AddNum(cJSON* o, const char* name, double v) { cJSON_AddItemToObject(o, name, cJSON_CreateNumber(v)); }

// {"code": 200, "method": method, "params": params} (the params object is taken over).
std::string Wrap(const char* method, cJSON* params) {
  cJSON* root = cJSON_CreateObject();
  AddNum(root, "code", 200);
  cJSON_AddStringToObject(root, "method", method);
  cJSON_AddItemToObject(root, "params", params);
  std::string s = Print(root);
  // This frees params as well, because root owns it by now, so a caller must not read or delete
  // the object after Wrap.
  cJSON_Delete(root);
  return s;
}

// Any value other than PLAY_DEC_BY_SOFTWARE reads as "HW".
const char* DecodeName(int dec_type) { return dec_type == PLAY_DEC_BY_SOFTWARE ? "SOFT" : "HW"; }

}  // namespace

namespace telemetry {

// Cuts the recorded deltas and jitter sizes into h equal slices and writes one figure per slice.
// Each refusal comes before the JSON object is created, so a false return leaks nothing and leaves
// ping_delays and params as they were.
bool BuildTransQuality(const SessionInfo& s, const std::string& session_id, const std::string& sdk_version,
                       const PlayTrackInfo& track, const std::vector<PLAY_INFO>& samples, int64_t begin, int64_t now,
                       long queued_frames, int dec_type, std::vector<int>* ping_delays, std::string* params) {
  if (samples.empty()) return false;
  int64_t peak = 0, sum = 0;
  for (const PLAY_INFO& p : samples) {
    sum += p.bitRate;
    if (p.bitRate > peak) peak = p.bitRate;
  }
  const double avg_decode =
      track.dec_total_frame > 0 ? static_cast<double>(track.dec_total_time) / track.dec_total_frame : 0.0;
  // When the first key frame came after the period began, the wait for it is not counted: with
  // begin 1000, first key frame 4000 and now 61000, f is 57000 and not 60000. The record's "begin"
  // still carries the period's own start.
  const int64_t from = track.first_i_frame_time > begin ? track.first_i_frame_time : begin;
  const int64_t f = now - from;
  // Besides an empty span this catches a date that stepped backwards, and it keeps f usable as a
  // divisor for avgFps.
  if (f < 1) return false;
  // A started slice counts as a whole one, so below kLongPeriodMs an f just short of kSliceMs
  // gives 1 slice and an f of exactly kSliceMs gives 2.
  const int h = f < telemetry_tun::kLongPeriodMs ? static_cast<int>(f / telemetry_tun::kSliceMs + 1)
                                                 : telemetry_tun::kMaxSlices;
  // The engine records at most kPlayTrackSamples of each; never read past them.
  const int deltas = track.delta_count < kPlayTrackSamples ? track.delta_count : kPlayTrackSamples;
  const int jitters =
      track.jitter_buffer_size_count < kPlayTrackSamples ? track.jitter_buffer_size_count : kPlayTrackSamples;
  // Each slice needs at least one delta, otherwise the mean below would divide by zero.
  if (deltas < 0 || deltas / h < 1) return false;
  // The remainder is left out: 100 deltas in 3 slices give 33 each, and the last delta is not
  // used. The highest index read is h * n - 1, which stays below deltas.
  const int n = deltas / h;
  const int m = jitters > 0 ? jitters / h : 0;
  // Too few jitter sizes refuse the whole report, even with enough deltas: 3 sizes for 4 slices
  // give m = 0.
  if (m < 1) return false;

  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "iotId", s.iot_id.c_str());
  cJSON_AddStringToObject(o, "sessionId", session_id.c_str());
  const bool cloud = s.transport == kCloud;
  cJSON_AddStringToObject(o, "module", cloud ? "cloudvod" : s.relay_open ? "relay" : "p2p");
  AddNum(o, "begin", static_cast<double>(begin));
  AddNum(o, "end", static_cast<double>(now));
  cJSON* sd = cJSON_AddArrayToObject(o, "recvDeltaSd");
  cJSON* js = cJSON_AddArrayToObject(o, "jitterSize");
  for (int i = 0; i < h; ++i) {
    int64_t acc = 0;
    for (int k = 0; k < n; ++k) acc += track.recv_delta[i * n + k];
    // The division is done on integers before the root is taken: values 9 and 16 sum to 25, the
    // mean becomes 12, and about 3.46 is written.
    cJSON_AddItemToArray(sd, cJSON_CreateNumber(std::sqrt(static_cast<double>(acc / n))));
    int64_t jacc = 0;
    for (int k = 0; k < m; ++k) jacc += track.jitter_buffer_size[i * m + k];
    cJSON_AddItemToArray(js, cJSON_CreateNumber(static_cast<double>(jacc / m)));
  }
  // The "pingDelay" key is absent when there are no delays. At most kMaxPingDelays of them are
  // written, from the front, and the clear afterwards drops the rest too.
  if (ping_delays && !ping_delays->empty()) {
    cJSON* pd = cJSON_AddArrayToObject(o, "pingDelay");
    size_t count = 0;
    for (int d : *ping_delays) {
      if (count++ >= telemetry_tun::kMaxPingDelays) break;
      cJSON_AddItemToArray(pd, cJSON_CreateNumber(d));
    }
    ping_delays->clear();
  }
  AddNum(o, "dropFrame", track.drop_frame);
  // The cast keeps the division signed, since size() is unsigned. The divisor cannot be zero
  // because empty samples were refused at the top. Cloud playback reports 0 for both bitrates.
  AddNum(o, "avgBitrate", cloud ? 0.0 : static_cast<double>(sum / static_cast<int64_t>(samples.size())));
  AddNum(o, "peakBitrate", cloud ? 0.0 : static_cast<double>(peak));
  AddNum(o, "fps", track.fps);
  // Uses the engine's full delta_count, not the clamped deltas, so frames beyond the sample array
  // still count. There is one frame more than there are intervals, and queued frames are taken
  // off: 1499 deltas, none queued, over 60000 ms give 25.
  AddNum(o, "avgFps", static_cast<double>(track.delta_count - queued_frames + 1) * 1000.0 / static_cast<double>(f));
  AddNum(o, "gop", track.gop);
  AddNum(o, "maxIframe", track.max_i_frame_size);
  AddNum(o, "totalFlow", static_cast<double>(track.total_flow));
  AddNum(o, "avgRemainFrame",
         track.delta_count > 0 ? static_cast<double>(track.total_remain_frame) / track.delta_count : 0.0);
  cJSON_AddStringToObject(o, "decodeType", DecodeName(dec_type));
  AddNum(o, "avgDecodeTime", avg_decode);
  AddNum(o, "decodeErrorFrame", track.dec_error_frame);
  cJSON_AddStringToObject(o, "platform", kPlatform);
  cJSON_AddStringToObject(o, "sdkVersion", sdk_version.c_str());
  *params = Print(o);
  cJSON_Delete(o);
  return true;
}

}  // namespace telemetry

CUnitTelemetry::CUnitTelemetry(long port, std::string sdk_version, Sink sink, telemetry::Engine engine)
    : port_(port), sdk_version_(std::move(sdk_version)), sink_(std::move(sink)), engine_(std::move(engine)) {}

// An empty sink drops the record silently. The callers have released mutex_ by now, so the sink
// may call back into this object.
void CUnitTelemetry::Emit(const std::string& record) {
  if (sink_) sink_(record);
}

// Null becomes an empty id, and an id longer than 127 characters is cut to fit the 128-byte field
// with its terminator.
void CUnitTelemetry::SetSession(const char* session_id) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  snprintf(track_.session, sizeof track_.session, "%s", session_id ? session_id : "");
}

// Goes out as "seek" in the startCloudVod record.
void CUnitTelemetry::SetHlsBegin(int begin_time) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  track_.hls_begintime = begin_time;
}

// Replaces the whole set, so figures the caller left at their defaults overwrite earlier ones.
void CUnitTelemetry::SetCloudStart(const telemetry::CloudStart& c) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  cloud_ = c;
}

// The offer and answer times go into the P2P start record; the two STUN times can be read through
// Track() only.
void CUnitTelemetry::SetP2PTimes(int64_t stun_req, int64_t stun_resp, int64_t offer, int64_t answer) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  track_.stun_req_time = stun_req;
  track_.stun_resp_time = stun_resp;
  track_.offersdp_time = offer;
  track_.answersdp_time = answer;
}

void CUnitTelemetry::RtmpStart(int64_t now) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  track_.rtmp_start_time = now;
}

void CUnitTelemetry::RtmpHandshake(int64_t now) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  track_.rtmp_handshake_time = now;
}

// The references pick the field set once: kP2P has its own, and the other transports share the
// rtmp fields. Zero means not seen, so now must not be 0. A plain frame at 500 followed by a key
// frame at 700 gives first = 500 and first_key = 700 with that frame's size; a key frame at 900
// changes nothing.
void CUnitTelemetry::OnVideoFrame(telemetry::Transport t, int64_t now, bool key, int size) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  int64_t& first = t == telemetry::kP2P ? track_.p2p_first_frame_time : track_.rtmp_first_frame_time;
  int64_t& first_key = t == telemetry::kP2P ? track_.p2p_first_i_frame_time : track_.rtmp_first_i_frame_time;
  int& key_size = t == telemetry::kP2P ? track_.p2p_first_i_frame_size : track_.rtmp_first_i_frame_size;
  if (!first) first = now;
  if (key && !first_key) {
    first_key = now;
    key_size = size;
  }
}

void CUnitTelemetry::OnPicture(int64_t now, int width, int height) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  // A nonzero time marks the first picture as taken, so later pictures of another size do not
  // change the reported width and height.
  if (track_.first_render_time) return;
  track_.first_render_time = now;
  track_.width = width;
  track_.height = height;
}

bool CUnitTelemetry::PictureTaken() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  return track_.first_render_time != 0;
}

// Returns a copy, so the caller reads a consistent set while other threads go on recording.
const _StartStreamingTrackInfo CUnitTelemetry::Track() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  return track_;
}

void CUnitTelemetry::SendRealTimeTracking(const std::string& params_json) {
  cJSON* params = cJSON_Parse(params_json.c_str());
  // Text that does not parse still yields a record, with an empty params object.
  if (!params) params = cJSON_CreateObject();
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "version", "1.2");
  cJSON_AddStringToObject(root, "method", "realtimeTracking");
  AddNum(root, "code", 200);
  cJSON_AddStringToObject(root, "message", "Success");
  cJSON_AddItemToObject(root, "params", params);
  std::string text = Print(root);
  cJSON_Delete(root);
  Emit(text);
}

// Prints its parameters to text, which SendRealTimeTracking parses again and nests in the
// envelope. A null p2p_type leaves that key out.
void CUnitTelemetry::SendStep(const char* content, const std::string& iot_id, bool pre_connect,
                              const char* p2p_type) {
  std::string session;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    session = track_.session;
  }
  cJSON* p = cJSON_CreateObject();
  cJSON_AddStringToObject(p, "content", content);
  cJSON_AddStringToObject(p, "iotId", iot_id.c_str());
  cJSON_AddStringToObject(p, "sessionId", session.c_str());
  cJSON_AddBoolToObject(p, "preConnect", pre_connect);
  cJSON_AddStringToObject(p, "platform", kPlatform);
  cJSON_AddStringToObject(p, "sdkVersion", sdk_version_.c_str());
  if (p2p_type) cJSON_AddStringToObject(p, "p2pType", p2p_type);
  std::string params = Print(p);
  cJSON_Delete(p);
  SendRealTimeTracking(params);
}

// Lets the transport's start record go out again. The first picture's time is kept, so once a
// picture was taken StartPending turns true at once.
void CUnitTelemetry::ClearStartSent(telemetry::Transport t) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  sent_[t] = false;
}

// The answer can be outdated by the time the caller acts on it; SendStartStreamingTrackInfo tests
// both conditions again under the lock.
bool CUnitTelemetry::StartPending(telemetry::Transport t) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  return track_.first_render_time != 0 && !sent_[t];
}

telemetry::Moment telemetry::Now() { return Moment{get_time(), get_mono_time()}; }

// These conditions mirror the ones in CheckTransQuality and have to change together with them.
bool CUnitTelemetry::Due(const telemetry::Moment& at) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  return trans_quality_statistics_time_ == 0 ||
         at.mono - last_get_playinfo_time_ >= telemetry_tun::kPlayInfoIntervalMs ||
         at.mono - period_begin_mono_ >= telemetry_tun::kTransQualityPeriodMs;
}

bool CUnitTelemetry::SendStartStreamingTrackInfo(const telemetry::SessionInfo& s) {
  _StartStreamingTrackInfo t;
  telemetry::CloudStart cloud;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    if (sent_[s.transport] || !track_.first_render_time) return false;
    // The test and the set happen under one lock, so of two threads arriving together only one
    // sends the record.
    sent_[s.transport] = true;
    t = track_;
    cloud = cloud_;
  }
  const int dec_type = engine_.dec_type(s.play_handle);
  cJSON* p = cJSON_CreateObject();
  cJSON_AddStringToObject(p, "iotId", s.iot_id.c_str());
  cJSON_AddStringToObject(p, "sessionId", t.session);
  cJSON_AddStringToObject(p, "decodeType", DecodeName(dec_type));
  AddNum(p, "width", t.width);
  AddNum(p, "height", t.height);
  const char* method;
  if (s.transport == telemetry::kCloud) {
    method = "startCloudVod";
    // Here the codec is an ENCODE_TYPE, while video_format below is 0 or 1, so the two tests
    // cannot be merged. Their fallbacks differ as well: H265 here, H264 there.
    cJSON_AddStringToObject(p, "videoCodec", cloud.video_codec == EncTypeH264 ? "H264" : "H265");
    cJSON_AddStringToObject(p, "audioCodec", "AAC");
    cJSON_AddStringToObject(p, "fileName", cloud.file_name.c_str());
    AddNum(p, "m3u8Size", static_cast<double>(cloud.m3u8_size));
    AddNum(p, "m3u8GetTs", static_cast<double>(cloud.m3u8_get_ts));
    AddNum(p, "firstSliceSize", static_cast<double>(cloud.first_slice_size));
    AddNum(p, "firstSliceGetTs", static_cast<double>(cloud.first_slice_get_ts));
    AddNum(p, "iframeSize", static_cast<double>(cloud.iframe_size));
    AddNum(p, "seek", t.hls_begintime);
  } else {
    cJSON_AddStringToObject(p, "videoCodec", s.video_format == 1 ? "H265" : "H264");
    cJSON_AddStringToObject(p, "audioCodec",
                            s.audio_format == 4 ? "AAC" : s.audio_format == 5 ? "G711U" : "G711A");
    // The choice between relay and P2P goes by relay_open, whereas the sent flag goes by
    // transport, so the caller has to keep the two in step.
    if (s.relay_open) {
      method = s.mode == 0 ? "startRelayVod" : "startRelayStreaming";
      cJSON_AddBoolToObject(p, "encrypt", s.encrypt);
      AddNum(p, "startRtmpTs", static_cast<double>(t.rtmp_start_time));
      AddNum(p, "handshakeTs", static_cast<double>(t.rtmp_handshake_time));
      AddNum(p, "pktTs", static_cast<double>(t.rtmp_first_frame_time));
      AddNum(p, "iframeTs", static_cast<double>(t.rtmp_first_i_frame_time));
      AddNum(p, "iframeSize", t.rtmp_first_i_frame_size);
    } else {
      method = "startP2PStreaming";
      cJSON_AddBoolToObject(p, "preConnect", s.pre_connect);
      const char* type = s.p2p_conn_type == 0   ? "Direct"
                         : s.p2p_conn_type == 1 ? "NAT"
                         : s.p2p_conn_type == 3 ? "IPV6"
                                                : nullptr;
      // Connection types other than 0, 1 and 3, such as the default -1, leave the key out.
      if (type) cJSON_AddStringToObject(p, "p2pType", type);
      AddNum(p, "offerSdpTs", static_cast<double>(t.offersdp_time));
      AddNum(p, "answerSdpTs", static_cast<double>(t.answersdp_time));
      AddNum(p, "pktTs", static_cast<double>(t.p2p_first_frame_time));
      AddNum(p, "iframeTs", static_cast<double>(t.p2p_first_i_frame_time));
      AddNum(p, "iframeSize", t.p2p_first_i_frame_size);
    }
  }
  AddNum(p, "renderTs", static_cast<double>(t.first_render_time));
  AddNum(p, "maxJitterSize", engine_.max_jitter());
  cJSON_AddStringToObject(p, "platform", kPlatform);
  cJSON_AddStringToObject(p, "sdkVersion", sdk_version_.c_str());
  // The log line must come before Wrap, which takes p over and frees it.
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, track info:%s", port_, Print(p).c_str());
  Emit(Wrap(method, p));
  return true;
}

// Without restart a running period keeps its begin. Only the two begin marks move; samples already
// collected stay until ClearSamples or the next report.
void CUnitTelemetry::StartPeriod(const telemetry::Moment& at, bool restart) {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  if (restart || trans_quality_statistics_time_ == 0) {
    trans_quality_statistics_time_ = at.date;
    period_begin_mono_ = at.mono;
  }
}

void CUnitTelemetry::ClearSamples() {
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  playinfo_list_.clear();
}

// Decides under the lock what this round has to do, then works without it and takes it again to
// store results. Dates come from at.date and all intervals from at.mono.
void CUnitTelemetry::CheckTransQuality(const telemetry::Moment& at, const telemetry::SessionInfo& s) {
  bool sample = false, report = false;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    if (trans_quality_statistics_time_ == 0) {
      trans_quality_statistics_time_ = at.date;
      period_begin_mono_ = at.mono;
    }
    if (at.mono - last_get_playinfo_time_ >= telemetry_tun::kPlayInfoIntervalMs) {
      // Marked before the engine is asked, so a second round running at the same time does not
      // sample too, and a failed query is not repeated until the next interval.
      last_get_playinfo_time_ = at.mono;
      sample = true;
    }
    report = at.mono - period_begin_mono_ >= telemetry_tun::kTransQualityPeriodMs;
  }
  if (sample) {
    PLAY_INFO info{};
    if (engine_.play_info(s.play_handle, &info)) {
      std::lock_guard<qx::CheckedMutex> lock(mutex_);
      // Once the list is full, further samples are dropped, so the average and peak then rest on
      // the earliest ones of the period.
      if (playinfo_list_.size() < telemetry_tun::kMaxPlayInfoSamples) playinfo_list_.push_back(info);
    }
  }
  if (!report) return;
  // Order matters: the statistic reads the engine's track figures, the samples and the old begin
  // date, so it must be sent before those are reset. The next period begins even when nothing
  // could be reported.
  SendTransQuality(at.date, s);
  engine_.reset_track_info(s.play_handle);
  std::lock_guard<qx::CheckedMutex> lock(mutex_);
  playinfo_list_.clear();
  trans_quality_statistics_time_ = at.date;
  period_begin_mono_ = at.mono;
}

// Changes none of the period's state: the samples and the begin date stay for the caller to clear,
// and a second call would report the same samples again.
void CUnitTelemetry::SendTransQuality(int64_t now, const telemetry::SessionInfo& s) {
  std::vector<PLAY_INFO> samples;
  int64_t begin;
  std::string session;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    samples = playinfo_list_;
    begin = trans_quality_statistics_time_;
    session = track_.session;
  }
  std::unique_ptr<PlayTrackInfo> track(new PlayTrackInfo());
  memset(track.get(), 0, sizeof(PlayTrackInfo));
  if (!engine_.track_info(s.play_handle, track.get()) || samples.empty()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, trans quality: no track info or samples", port_);
    return;
  }
  std::vector<int> pings;
  // Taken only after the checks above, so a call without track information or samples leaves the
  // delays in place for a later report.
  if (s.take_ping_delays) pings = s.take_ping_delays();
  std::string params;
  if (!telemetry::BuildTransQuality(s, session, sdk_version_, *track, samples, begin, now,
                                    engine_.remain_frames(s.play_handle), engine_.dec_type(s.play_handle), &pings,
                                    &params))
    return;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "port=%ld, trans quality:%s", port_, params.c_str());
  // The text is parsed back into an object because Wrap nests a cJSON tree; passing the text
  // itself would put a quoted string in the record.
  cJSON* p = cJSON_Parse(params.c_str());
  Emit(Wrap("transQualityStatistic", p ? p : cJSON_CreateObject()));
}

// Builds its own envelope, because Wrap fixes the code at 200 and adds no version or message.
void CUnitTelemetry::SendWebsocketErrorTracking(const std::string& iot_id) {
  std::string session;
  {
    std::lock_guard<qx::CheckedMutex> lock(mutex_);
    session = track_.session;
  }
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "version", "1.2");
  cJSON_AddStringToObject(root, "method", "error");
  AddNum(root, "code", 1608);
  cJSON_AddStringToObject(root, "message", "websocket connect error");
  // The new object already belongs to root, so deleting root frees both.
  cJSON* p = cJSON_AddObjectToObject(root, "params");
  cJSON_AddStringToObject(p, "module", "p2p");
  cJSON_AddStringToObject(p, "sessionId", session.c_str());
  cJSON_AddStringToObject(p, "iotId", iot_id.c_str());
  cJSON_AddStringToObject(p, "platform", kPlatform);
  std::string text = Print(root);
  cJSON_Delete(root);
  Emit(text);
}
