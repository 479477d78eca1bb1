// Telemetry records of a stream session: realtime tracking of connection
// steps, the start-streaming track information, the transport-quality
// statistic (sampled every second, reported every three minutes and at the
// end of playing) and the websocket error record. Records are JSON texts
// handed to a sink (the module's message router).
//
// Every operation may be called from any thread. The state lock is never
// held while the playback engine or the sink is called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuellixPlaysdk/Quex_Play.h"
#include "common/LockCheck.h"

// What the start of a stream took (times in ms on the SDK clock, 0: not seen).
struct _StartStreamingTrackInfo {
  char session[128];
  int64_t http_req_time, http_resp_time;  // not set
  int64_t first_render_time;
  int dec_type;  // not set
  int width, height;
  int64_t rtmp_start_time, rtmp_handshake_time;
  int gop_cache_time;  // not set
  int64_t rtmp_first_frame_time, rtmp_first_i_frame_time;
  int rtmp_first_i_frame_size;
  int64_t p2p_first_frame_time, p2p_first_i_frame_time;
  int p2p_first_i_frame_size;
  bool pre_connect;  // not set
  int64_t stun_req_time, stun_resp_time, offersdp_time, answersdp_time;
  int p2p_type;      // not set
  char nat_type[32];  // not set
  int hls_begintime;
};

namespace telemetry {

// The playback engine as telemetry reads it (tests put their own in).
struct Engine {
  std::function<bool(long, PLAY_INFO*)> play_info = [](long h, PLAY_INFO* i) { return Quex_Play_GetPlayInfo(h, i); };
  std::function<bool(long, PlayTrackInfo*)> track_info = [](long h, PlayTrackInfo* t) {
    return Quex_Play_GetTrackInfo(h, t);
  };
  std::function<bool(long)> reset_track_info = [](long h) { return Quex_Play_ResetTrackInfo(h); };
  std::function<long(long)> remain_frames = [](long h) { return Quex_Play_GetRemainFrameCount(h); };
  std::function<int(long)> dec_type = [](long h) { return Quex_Play_GetDecType(h); };
  std::function<int()> max_jitter = [] { return Quex_Play_GetMaxJitterBufferSizeInMs(); };
};

// A moment on both clocks: the date the records carry (get_time) and the
// monotonic time that paces the sampling (get_mono_time), so that a step of
// the wall clock neither floods nor starves it.
struct Moment {
  int64_t date;
  int64_t mono;
};
Moment Now();

// Which transport a record is about.
enum Transport { kRelay = 0, kP2P = 1, kCloud = 2 };

// What the session is, as the records describe it.
struct SessionInfo {
  std::string iot_id;
  long play_handle = 0;
  Transport transport = kRelay;
  bool relay_open = false;
  int mode = 1;  // Stream_StreamMode: 0 file, 1 realtime, 2 talk
  bool encrypt = false;
  int video_format = 0;  // 0 H.264, 1 H.265
  int audio_format = 3;  // ENCODE_TYPE
  bool pre_connect = false;
  int p2p_conn_type = -1;  // 0 direct, 1 NAT, 3 IPv6
  // Takes (and clears) the kept relay ping delays; called only for a report.
  std::function<std::vector<int>()> take_ping_delays;
};

// Cloud-recording figures the HLS reader records for the start record.
struct CloudStart {
  int video_codec = 0;  // ENCODE_TYPE
  std::string file_name;
  long long m3u8_size = 0, m3u8_get_ts = 0, first_slice_size = 0, first_slice_get_ts = 0, iframe_size = 0;
  int seek = 0;
};

// The transport-quality parameters (JSON object text) of one period, or false
// when there is nothing to report. Exposed for tests.
bool BuildTransQuality(const SessionInfo& s, const std::string& session_id, const std::string& sdk_version,
                       const PlayTrackInfo& track, const std::vector<PLAY_INFO>& samples, int64_t begin, int64_t now,
                       long queued_frames, int dec_type, std::vector<int>* ping_delays, std::string* params);

}  // namespace telemetry

class CUnitTelemetry {
 public:
  typedef std::function<void(const std::string& record)> Sink;
  CUnitTelemetry(long port, std::string sdk_version, Sink sink, telemetry::Engine engine = telemetry::Engine());

  // Set-up facts.
  void SetSession(const char* session_id);
  void SetHlsBegin(int begin_time);
  void SetCloudStart(const telemetry::CloudStart& c);
  void SetP2PTimes(int64_t stun_req, int64_t stun_resp, int64_t offer, int64_t answer);
  void RtmpStart(int64_t now);
  void RtmpHandshake(int64_t now);
  // A video frame taken from a transport (key frames with their size).
  void OnVideoFrame(telemetry::Transport t, int64_t now, bool key, int size);
  // The application took a picture (LockAndGetBuffer): the first one counts.
  void OnPicture(int64_t now, int width, int height);
  bool PictureTaken();
  const _StartStreamingTrackInfo Track();

  // Records.
  // {"version": "1.2", "method": "realtimeTracking", ..., "params": params}.
  void SendRealTimeTracking(const std::string& params_json);
  // The connection-step record: content "p2pOpen", "rtmpOpen" or "p2pConnected" (with p2p_type).
  void SendStep(const char* content, const std::string& iot_id, bool pre_connect, const char* p2p_type = nullptr);
  // Start-streaming record of the transport, once (per flag) and only after
  // the first picture was taken; true when it was sent now.
  bool SendStartStreamingTrackInfo(const telemetry::SessionInfo& s);
  void ClearStartSent(telemetry::Transport t);
  // A picture was taken and the transport's start record is still to be sent.
  bool StartPending(telemetry::Transport t);
  // A sampling round at would do something.
  bool Due(const telemetry::Moment& at);
  // Starts a statistics period at (when none runs, or always with restart).
  void StartPeriod(const telemetry::Moment& at, bool restart);
  // Sampling round: play information once a second; the statistic after a full period.
  void CheckTransQuality(const telemetry::Moment& at, const telemetry::SessionInfo& s);
  // The same with one clock for dates and pacing.
  bool Due(int64_t now) { return Due(telemetry::Moment{now, now}); }
  void StartPeriod(int64_t now, bool restart) { StartPeriod(telemetry::Moment{now, now}, restart); }
  void CheckTransQuality(int64_t now, const telemetry::SessionInfo& s) {
    CheckTransQuality(telemetry::Moment{now, now}, s);
  }
  // The statistic of the current period (Stop, Close).
  void SendTransQuality(int64_t now, const telemetry::SessionInfo& s);
  void ClearSamples();
  void SendWebsocketErrorTracking(const std::string& iot_id);

 private:
  void Emit(const std::string& record);

  const long port_;
  const std::string sdk_version_;
  Sink sink_;
  telemetry::Engine engine_;
  qx::CheckedMutex mutex_;  // guards everything below
  _StartStreamingTrackInfo track_{};
  telemetry::CloudStart cloud_;
  bool sent_[3] = {false, false, false};
  int64_t last_get_playinfo_time_ = 0;  // monotonic
  int64_t trans_quality_statistics_time_ = 0;  // the period's begin (a date; 0: none runs)
  int64_t period_begin_mono_ = 0;  // the period's begin on the monotonic clock
  std::vector<PLAY_INFO> playinfo_list_;
};
