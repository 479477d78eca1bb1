#include "QuellixPullStream/hls/HLSParser.h"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "QuellixPlaysdk/decode/AudioDecoder.h"
#include "QuellixPullStream/hls/HlsSegmentCheck.h"
#include "QuellixPullStream/hls/HlsTunables.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

namespace {

// The demultiplexers a segment may be read with (FFmpeg's names).
const char kSegmentFormats[] = "mpegts,mov";

void on_hls_data(uint8_t* data, int len, void* user) { static_cast<CHLSParser*>(user)->HandleHlsData(data, len); }

int fill_iobuffer(void* opaque, uint8_t* buf, int size) { return static_cast<CHLSParser*>(opaque)->FillIOBuffer(buf, size); }

int64_t seek_iobuffer(void* opaque, int64_t offset, int whence) {
  return static_cast<CHLSParser*>(opaque)->SeekIOBuffer(offset, whence);
}

// FFmpeg's messages while a reader's thread demultiplexes a segment go to the
// SDK log; those of any other work keep FFmpeg's own way (standard error).
// A segment can make FFmpeg say the same thing for every sample it holds: of
// each kind of message (its format) only the first few lines are written,
// and of the segment only so many; the rest are counted and told at the
// segment's end. All of it is the reading thread's own.
thread_local bool t_ffmpeg_to_log = false;
thread_local std::string t_ffmpeg_line;  // a message FFmpeg gave in pieces
thread_local const char* t_ffmpeg_line_fmt = nullptr;  // the format of its first piece
thread_local int t_ffmpeg_prefix = 1;

struct FfmpegKind {
  const char* fmt;
  LogLevel level;
  int written;
  long long held;     // lines not written
  std::string first;  // the first line, told with the count
};
thread_local std::vector<FfmpegKind> t_ffmpeg_kinds;
thread_local int t_ffmpeg_written = 0;
thread_local long long t_ffmpeg_held_other = 0;  // held lines of kinds past the counted ones

// Whether a whole line of FFmpeg's (of format fmt) is written, counting it.
bool ffmpeg_line_allowed(const char* fmt, LogLevel level, const std::string& line) {
  const bool room = t_ffmpeg_written < hls::kFfmpegLinesPerSegment;
  FfmpegKind* kind = nullptr;
  for (auto& k : t_ffmpeg_kinds) {
    if (k.fmt == fmt) {
      kind = &k;
      break;
    }
  }
  if (!kind && t_ffmpeg_kinds.size() < hls::kFfmpegKindsCounted) {
    t_ffmpeg_kinds.push_back(FfmpegKind{fmt, level, 0, 0, line});
    kind = &t_ffmpeg_kinds.back();
  }
  if (!kind) {
    if (room) {
      ++t_ffmpeg_written;
      return true;
    }
    ++t_ffmpeg_held_other;
    return false;
  }
  if (room && kind->written < hls::kFfmpegLinesPerKind) {
    ++kind->written;
    ++t_ffmpeg_written;
    return true;
  }
  ++kind->held;
  return false;
}

// The counts of the lines held back, then a clean slate for the next segment.
void ffmpeg_tell_held() {
  for (const auto& k : t_ffmpeg_kinds) {
    if (k.held > 0) ZanLog(k.level, ZAN_TAG_PULLSTREAM, "FFmpeg said %lld more times: %s", k.held, k.first.c_str());
  }
  if (t_ffmpeg_held_other > 0) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "FFmpeg said %lld more lines", t_ffmpeg_held_other);
  }
  t_ffmpeg_kinds.clear();
  t_ffmpeg_written = 0;
  t_ffmpeg_held_other = 0;
}

void route_ffmpeg_log(void* avcl, int level, const char* fmt, va_list vl) {
  if (!t_ffmpeg_to_log) {
    av_log_default_callback(avcl, level, fmt, vl);
    return;
  }
  const int lv = level & 0xff;  // the rest of the bits are a colour
  if (lv > av_log_get_level()) return;
  char part[kZanLogLineSize];
  av_log_format_line2(avcl, level, fmt, vl, part, sizeof part, &t_ffmpeg_prefix);
  if (t_ffmpeg_line.empty()) t_ffmpeg_line_fmt = fmt;
  t_ffmpeg_line += part;
  const bool ended = !t_ffmpeg_line.empty() && t_ffmpeg_line.back() == '\n';
  if (!ended && t_ffmpeg_line.size() < static_cast<size_t>(kZanLogLineSize)) return;
  if (ended) t_ffmpeg_line.pop_back();
  const LogLevel to = lv <= AV_LOG_ERROR ? LS_ERROR
                      : lv <= AV_LOG_WARNING ? LS_WARNING
                      : lv <= AV_LOG_INFO    ? LS_INFO
                                             : LS_VERBOSE;
  if (ffmpeg_line_allowed(t_ffmpeg_line_fmt, to, t_ffmpeg_line)) {
    ZanLog(to, ZAN_TAG_PULLSTREAM, "%s", t_ffmpeg_line.c_str());
  }
  t_ffmpeg_line.clear();
}

void install_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&route_ffmpeg_log); });
}

// While it lives, FFmpeg's messages on this thread go to the SDK log.
struct FfmpegToLog {
  FfmpegToLog() {
    install_ffmpeg_log();
    t_ffmpeg_to_log = true;
  }
  ~FfmpegToLog() {
    if (!t_ffmpeg_line.empty() && ffmpeg_line_allowed(t_ffmpeg_line_fmt, LS_INFO, t_ffmpeg_line)) {
      ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "%s", t_ffmpeg_line.c_str());
    }
    t_ffmpeg_line.clear();
    ffmpeg_tell_held();
    t_ffmpeg_prefix = 1;
    t_ffmpeg_to_log = false;
  }
  FfmpegToLog(const FfmpegToLog&) = delete;
  FfmpegToLog& operator=(const FfmpegToLog&) = delete;
};

}  // namespace

void IHlsFrameSink::AwaitNews(int max_ms) {
  std::unique_lock<qx::CheckedMutex> lk(news_m_);
  news_cv_.wait_for(lk, std::chrono::milliseconds(max_ms), [this] { return news_; });
  news_ = false;
}

void IHlsFrameSink::NotifyNews() {
  {
    std::lock_guard<qx::CheckedMutex> lk(news_m_);
    news_ = true;
  }
  news_cv_.notify_all();
}

CHLSParser::CHLSParser(IHlsFrameSink* unit, const std::string& m3u8_url, const std::atomic<bool>* abort)
    : stream_unit_(unit), abort_(abort), m3u8_url_(m3u8_url) {
  aac_dec_buffer_.resize(hls::kAacDecBuffer);
  file_buffer_.resize(hls::kFileBufferInitial);
}

CHLSParser::~CHLSParser() { Close(); }

void CHLSParser::Init() {
  curl_global_init(CURL_GLOBAL_ALL);
  // Whatever a segment's boxes announce, FFmpeg asks for no more at once.
  av_max_alloc(hls::kFfmpegMaxAlloc);
  install_ffmpeg_log();  // before any reader's thread runs
}

void CHLSParser::CleanUp() { curl_global_cleanup(); }

CHLSParser::StartFigures CHLSParser::GetStartFigures() const {
  return {video_codec_id_ == AV_CODEC_ID_HEVC ? EncTypeH265 : EncTypeH264, m3u8_size_, m3u8_get_ts_,
          first_slice_size_, first_slice_ts_, first_i_frame_size_};
}

int CHLSParser::Open() {
  if (!curl_handle_) curl_handle_ = curl_easy_init();
  std::string url = m3u8_url_;
  if (play_i_frame_) url += "&keyIndex=1";
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "get m3u8, time=[%lld], url=%s", static_cast<long long>(get_time()),
         hls_log_url(url).c_str());
  const int64_t begin = get_mono_time();
  std::vector<uint8_t> text;
  const int size = get_data_from_url(curl_handle_, url, &text, HLS_KIND_PLAYLIST, abort_);
  if (size <= 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "m3u8 download error\n");
    return -2;
  }
  m3u8_get_ts_ = static_cast<int32_t>(get_mono_time() - begin);
  m3u8_size_ = size;
  auto* pl = new hls_media_playlist();
  pl->url = url;
  pl->source.assign(reinterpret_cast<const char*>(text.data()), text.size());
  const int type = get_playlist_type(pl->source);
  if (type != HLS_MEDIA_PLAYLIST) {
    if (type == HLS_MASTER_PLAYLIST) {
      ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "playlist_type == MASTER_PLAYLIST, No support\n");
    }
    media_playlist_cleanup(pl);
    return -1;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "handle_hls_media_playlist, time=[%lld]", static_cast<long long>(get_time()));
  if (handle_hls_media_playlist(curl_handle_, pl, abort_) != 0) {
    media_playlist_cleanup(pl);
    return -1;
  }
  fmp4_meta_data_.clear();
  if (!pl->fmp4_url.empty()) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "begin download fmp4 header file, time=[%lld]",
           static_cast<long long>(get_time()));
    std::vector<uint8_t> meta;
    const int len = get_data_from_url(curl_handle_, pl->fmp4_url, &meta, HLS_KIND_BINARY, abort_);
    if (len > 0 && len < hls::kMaxInitSegment) {
      fmp4_meta_data_ = std::move(meta);
    } else {
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls fmp4 error,  fmp4_mata_len =[%d]", len);
    }
  }
  pl->source.clear();
  pl->source.shrink_to_fit();
  media_playlist_ = pl;
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "GetDuration, time=[%lld]", static_cast<long long>(get_time()));
  GetDuration();
  return 0;
}

void CHLSParser::Close() {
  if (curl_handle_) {
    curl_easy_cleanup(curl_handle_);
    curl_handle_ = nullptr;
  }
  media_playlist_cleanup(media_playlist_);
  media_playlist_ = nullptr;
  Clean();
  first_dts_ = -1;
  have_first_dts_ = false;
  duration_ = 0;
}

int CHLSParser::GetDuration() {
  if (duration_ == 0 && media_playlist_) {
    int64_t total = 0;
    for (size_t i = 0; i < media_playlist_->media_segment.size(); ++i) {
      duration_map_[static_cast<int32_t>(i)] = total;
      total += static_cast<int64_t>(media_playlist_->media_segment[i].duration * 1000.0f);
    }
    duration_ = total;
  }
  return duration_ > INT_MAX ? INT_MAX : static_cast<int>(duration_);
}

void CHLSParser::CloseInput() {
  if (bsf_) av_bsf_free(&bsf_);
  if (fmt_ctx_) avformat_close_input(&fmt_ctx_);
  if (avio_ctx_) {
    av_freep(&avio_ctx_->buffer);
    avio_context_free(&avio_ctx_);
  }
}

void CHLSParser::Clean() {
  CloseInput();
  find_I_frame_ = false;
  file_offset_ = 0;
  block_video_frames_ = 0;
  frame_index_.clear();
  key_frame_info_.clear();
}

int CHLSParser::Play() {
  if (!media_playlist_ || duration_map_.find(current_index_) == duration_map_.end()) return -1;
  if (seek_in_cur_block_) {
    ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "seek play in current block");
    seek_in_cur_block_ = false;
    SendFrame();
    return 0;
  }
  Clean();
  if (first_slice_begin_download_ts_ == 0) first_slice_begin_download_ts_ = get_mono_time();
  block_refused_ = false;
  int r = download_hls_by_index(curl_handle_, media_playlist_, current_index_, &on_hls_data, this, abort_);
  // A block refused unread cannot be played, as one that cannot be downloaded.
  if (r == 0 && block_refused_) return -2;
  return r == -2 ? -2 : r == -1 ? -1 : 0;
}

int CHLSParser::NextBlock() {
  if (duration_map_.empty() || current_index_ > duration_map_.rbegin()->first) return -1;
  ++current_index_;
  return 0;
}

int CHLSParser::Seek(int64_t ms) {
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "hls seek, seek_time=[%lld], total=[%lld]", static_cast<long long>(ms),
         static_cast<long long>(duration_));
  if (ms < 0 || duration_map_.empty()) return -1;
  const int32_t last = duration_map_.rbegin()->first;
  int64_t t = ms;
  if (t >= duration_) {
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "hls seek to the last block");
    t = duration_map_[last];
  }
  int32_t target = last;
  if (t < duration_map_[last]) {
    for (auto it = duration_map_.begin(); it != duration_map_.end(); ++it) {
      auto next = std::next(it);
      if (next == duration_map_.end()) break;
      if (it->second <= t && t < next->second) {
        target = it->first;
        break;
      }
    }
  }
  if (!frame_index_.empty() && target == current_index_) {
    seek_in_cur_block_ = true;
  } else {
    seek_in_cur_block_ = false;
    current_index_ = target;
  }
  seek_time_ = t;
  last_video_time_ = 0;
  return 0;
}

int64_t CHLSParser::SourceSize() const { return static_cast<int64_t>(fmp4_meta_data_.size()) + block_size_; }

int CHLSParser::FillIOBuffer(uint8_t* buf, int size) {
  if (size <= 0) return AVERROR(EINVAL);
  const int64_t meta = static_cast<int64_t>(fmp4_meta_data_.size());
  if (read_pos_ >= SourceSize()) return AVERROR_EOF;
  const uint8_t* from = read_pos_ < meta ? fmp4_meta_data_.data() + read_pos_ : block_data_ + (read_pos_ - meta);
  const int64_t left = read_pos_ < meta ? meta - read_pos_ : SourceSize() - read_pos_;
  const int n = left < size ? static_cast<int>(left) : size;
  memcpy(buf, from, static_cast<size_t>(n));
  read_pos_ += n;
  return n;
}

int64_t CHLSParser::SeekIOBuffer(int64_t offset, int whence) {
  // The demultiplexer learns the source's true size from here: it holds
  // every box and table a segment announces to what is really there.
  if (whence & AVSEEK_SIZE) return SourceSize();
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = read_pos_; break;
    case SEEK_END: base = SourceSize(); break;
    default: return AVERROR(EINVAL);
  }
  int64_t to = 0;
  if (__builtin_add_overflow(base, offset, &to) || to < 0 || to > SourceSize()) return AVERROR(EINVAL);
  read_pos_ = to;
  return to;
}

void CHLSParser::HandleHlsData(uint8_t* data, int len) {
  block_data_ = data;
  block_size_ = len > 0 ? len : 0;
  read_pos_ = 0;
  if (first_slice_size_ == 0) {
    first_slice_ts_ = static_cast<int32_t>(get_mono_time() - first_slice_begin_download_ts_);
    first_slice_size_ = len;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "HandleHlsData, data len=[%d], time=%lld", len,
         static_cast<long long>(get_time()));
  FfmpegToLog to_log;
  uint8_t* io_buf = static_cast<uint8_t*>(av_malloc(hls::kIoBufferSize));
  // The segment (behind its initialisation segment) is read from memory as
  // a seekable source of known size, so that no box or table it announces
  // can make FFmpeg allocate more than the segment holds.
  avio_ctx_ = io_buf ? avio_alloc_context(io_buf, hls::kIoBufferSize, 0, this, &fill_iobuffer, nullptr,
                                          &seek_iobuffer)
                     : nullptr;
  fmt_ctx_ = avio_ctx_ ? avformat_alloc_context() : nullptr;
  if (!fmt_ctx_) {
    if (!avio_ctx_) av_free(io_buf);
    CloseInput();
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Could not open source file\n");
    return;
  }
  fmt_ctx_->pb = avio_ctx_;
  fmt_ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A segment is MPEG-TS or fragmented MP4, read from memory: never a
  // playlist or another container that would make FFmpeg open other files
  // or addresses named inside it.
  fmt_ctx_->format_whitelist = av_strdup(kSegmentFormats);
  // The reader times frames from the playlist, not from the segment's own
  // duration: the source being seekable, FFmpeg would otherwise read the
  // segment's end again to estimate it.
  fmt_ctx_->skip_estimate_duration_from_pts = 1;
  // The format is probed here as the open would probe it, on the same
  // source, and handed to the open: whatever FFmpeg reads as MP4, whatever
  // box it starts with, is looked at before FFmpeg reads its boxes.
  const AVInputFormat* fmt = nullptr;
  if (av_probe_input_buffer2(avio_ctx_, &fmt, "nothing", fmt_ctx_, 0, fmt_ctx_->format_probesize) < 0 || !fmt) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Could not open source file\n");
    CloseInput();
    return;
  }
  // The streams are counted (and the MP4 tables looked at) before FFmpeg
  // reads the segment: it opens a decoder for every stream it finds. What
  // the look cannot see is held by FFmpeg's own ceiling on streams.
  HlsSegmentRefusal why;
  const bool fits =
      fmt == av_find_input_format("mov")
          ? hls_mp4_segment_fits(fmp4_meta_data_.data(), fmp4_meta_data_.size(), data,
                                 static_cast<size_t>(block_size_), &why)
      : fmt == av_find_input_format("mpegts")
          ? hls_ts_segment_fits(fmp4_meta_data_.data(), fmp4_meta_data_.size(), data,
                                static_cast<size_t>(block_size_), &why)
          : true;
  if (!fits) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "hls block refused, %s", why.what);
    block_refused_ = true;
    CloseInput();
    return;
  }
  fmt_ctx_->max_streams = hls::kMaxSegmentStreams;
  if (avformat_open_input(&fmt_ctx_, "nothing", fmt, nullptr) < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Could not open source file\n");
    CloseInput();
    return;
  }
  if (avformat_find_stream_info(fmt_ctx_, nullptr) < 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "Could not find stream information\n");
    CloseInput();
    return;
  }
  video_stream_idx_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_stream_idx_ = av_find_best_stream(fmt_ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  audio_codec_id_ = -1;
  if (video_stream_idx_ >= 0) {
    const AVCodecParameters* par = fmt_ctx_->streams[video_stream_idx_]->codecpar;
    video_codec_id_ = par->codec_id;
    // Samples with length prefixes (fMP4) become Annex-B with the parameter
    // sets in front of every key frame; MPEG-TS already is Annex-B.
    if (par->extradata && par->extradata_size > 0 && par->extradata[0] == 1 &&
        (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
      const AVBitStreamFilter* f =
          av_bsf_get_by_name(par->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb");
      if (!f || av_bsf_alloc(f, &bsf_) < 0 || avcodec_parameters_copy(bsf_->par_in, par) < 0 ||
          (bsf_->time_base_in = fmt_ctx_->streams[video_stream_idx_]->time_base, av_bsf_init(bsf_) < 0)) {
        ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "extra data cannot be converted, codec=%d", par->codec_id);
        if (bsf_) av_bsf_free(&bsf_);
      }
    }
  }
  if (audio_stream_idx_ >= 0) {
    const AVCodecParameters* par = fmt_ctx_->streams[audio_stream_idx_]->codecpar;
    if (par->sample_rate > 0) sample_rate_ = par->sample_rate;
    if (par->ch_layout.nb_channels > 0) audio_channel_ = par->ch_layout.nb_channels;
    audio_codec_id_ = par->codec_id;
    if (!aac_decoder_ && par->codec_id == AV_CODEC_ID_AAC) {
      aac_decoder_.reset(new AACDecoder());
      aac_decoder_->init(sample_rate_, audio_channel_);
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVPacket* out = av_packet_alloc();
  while (pkt && out && av_read_frame(fmt_ctx_, pkt) >= 0) {
    if (abort_ && abort_->load()) {
      av_packet_unref(pkt);
      break;
    }
    if (pkt->stream_index == video_stream_idx_ && video_stream_idx_ >= 0) {
      if (bsf_) {
        if (av_bsf_send_packet(bsf_, pkt) == 0) {
          while (av_bsf_receive_packet(bsf_, out) == 0) {
            ParseVideo(out, out->dts);
            av_packet_unref(out);
          }
        }
      } else {
        ParseVideo(pkt, pkt->dts);
      }
    } else if (pkt->stream_index == audio_stream_idx_ && audio_stream_idx_ >= 0) {
      ParseAudio(pkt);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  av_packet_free(&out);
  CloseInput();
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "after av_read_frame, total_video_frame=[%d], time=%lld", block_video_frames_,
         static_cast<long long>(get_time()));
  if (block_video_frames_ == 0) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "not have video frame!!!");
    return;
  }
  const float seg_duration = media_playlist_ && current_index_ < media_playlist_->count
                                 ? media_playlist_->media_segment[static_cast<size_t>(current_index_)].duration
                                 : 0.0f;
  const int interval = static_cast<int>(seg_duration * 1000.0f / static_cast<float>(block_video_frames_));
  size_t key = 0;
  for (auto& ii : frame_index_) {
    FRAME_INFO& f = ii.frame;
    if (!f.bVideo) {
      f.timeStamp = last_video_time_;
      continue;
    }
    if (f.bKeyFrame) {
      if (f.timeStamp <= last_video_time_) {
        ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "!!!!!timeStamp=[%lld], last_video_time=%lld",
               static_cast<long long>(f.timeStamp), static_cast<long long>(last_video_time_));
        f.timeStamp = last_video_time_ + 1;
      }
      if (key < key_frame_info_.size()) key_frame_info_[key++].time_stamp = f.timeStamp;
    } else {
      f.timeStamp = last_video_time_ + interval;
    }
    last_video_time_ = f.timeStamp;
  }
  ZanLog(LS_INFO, ZAN_TAG_PULLSTREAM, "video_time_interval=[%d], last_video_time=%lld", interval,
         static_cast<long long>(last_video_time_));
  SendFrame();
}

void CHLSParser::ParseVideo(AVPacket* pkt, int64_t dts) {
  // Without a decoding time the frame cannot be placed on the timeline.
  if (dts == AV_NOPTS_VALUE || !pkt->data || pkt->size <= 0) return;
  FRAME_INFO f{};
  f.bVideo = true;
  f.pBuf = pkt->data;
  f.size = pkt->size;
  f.bKeyFrame = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
  f.encType = video_codec_id_ == AV_CODEC_ID_HEVC ? EncTypeH265 : EncTypeH264;
  if (f.bKeyFrame) {
    if (!have_first_dts_) {
      have_first_dts_ = true;
      first_dts_ = dts;
      auto it = duration_map_.find(current_index_);
      begin_time_ = it != duration_map_.end() ? it->second : 0;
    }
    find_I_frame_ = true;
    int64_t diff = 0;
    if (__builtin_sub_overflow(dts, first_dts_, &diff)) diff = 0;
    const AVRational tb = fmt_ctx_->streams[video_stream_idx_]->time_base;
    f.timeStamp = (tb.num > 0 && tb.den > 0 ? av_rescale_q(diff, tb, AVRational{1, 1000}) : 0) + begin_time_;
    ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "cur=%lld, total=%lld\n", static_cast<long long>(f.timeStamp),
           static_cast<long long>(duration_));
  }
  AppendFrame(f);
}

// G.711 and 16-bit PCM go to the engine as they are (big-endian PCM turned
// round), in pieces the engine's sound buffers take: at most this many
// bytes of G.711 (twice as many once decoded) or of PCM.
constexpr int kG711Piece = 2048;
constexpr int kPcmPiece = 4096;

void CHLSParser::ParseAudio(AVPacket* pkt) {
  if (!pkt->data || pkt->size <= 0) return;
  if (audio_codec_id_ == AV_CODEC_ID_PCM_ALAW || audio_codec_id_ == AV_CODEC_ID_PCM_MULAW ||
      audio_codec_id_ == AV_CODEC_ID_PCM_S16LE || audio_codec_id_ == AV_CODEC_ID_PCM_S16BE) {
    const bool g711 = audio_codec_id_ == AV_CODEC_ID_PCM_ALAW || audio_codec_id_ == AV_CODEC_ID_PCM_MULAW;
    // Whole samples of every channel in each piece.
    const int frame_bytes = (g711 ? 1 : 2) * (audio_channel_ > 0 && audio_channel_ <= 8 ? audio_channel_ : 1);
    const int piece = (g711 ? kG711Piece : kPcmPiece) / frame_bytes * frame_bytes;
    for (int at = 0; at + frame_bytes <= pkt->size; at += piece) {
      int n = pkt->size - at < piece ? pkt->size - at : piece;
      n -= n % frame_bytes;
      FRAME_INFO f{};
      f.bVideo = false;
      f.pBuf = pkt->data + at;
      f.size = n;
      f.encType = audio_codec_id_ == AV_CODEC_ID_PCM_ALAW    ? EncTypeG711A
                  : audio_codec_id_ == AV_CODEC_ID_PCM_MULAW ? EncTypeG711U
                                                             : EncTypePCM8;
      if (audio_codec_id_ == AV_CODEC_ID_PCM_S16BE) {
        for (int k = 0; k + 1 < n; k += 2) {
          aac_dec_buffer_[static_cast<size_t>(k)] = pkt->data[at + k + 1];
          aac_dec_buffer_[static_cast<size_t>(k) + 1] = pkt->data[at + k];
        }
        f.pBuf = aac_dec_buffer_.data();
      }
      f.bitsPerSample = 16;
      f.samplesPerSecond = sample_rate_;
      f.audio_channels = audio_channel_;
      AppendFrame(f);
    }
    return;
  }
  if (!aac_decoder_ || audio_codec_id_ != AV_CODEC_ID_AAC) return;
  const uint8_t* p = pkt->data;
  int left = pkt->size;
  while (p && left > 0) {
    int out_len = 0;
    const int used =
        aac_decoder_->decode(p, left, aac_dec_buffer_.data(), static_cast<int>(aac_dec_buffer_.size()), &out_len);
    if (used <= 0) break;
    if (out_len > 0) {
      FRAME_INFO f{};
      f.bVideo = false;
      f.pBuf = aac_dec_buffer_.data();
      f.size = out_len;
      f.encType = EncTypePCM8;
      f.bitsPerSample = 16;
      f.samplesPerSecond = sample_rate_;
      f.audio_channels = audio_channel_;
      AppendFrame(f);
    }
    if (used >= left) break;
    p += used;
    left -= used;
  }
}

void CHLSParser::AppendFrame(const FRAME_INFO& frame) {
  if (!find_I_frame_ || !frame.pBuf || frame.size <= 0) return;
  const int64_t need = file_offset_ + frame.size;
  if (need > hls::kMaxFileBuffer) {
    ZanLog(LS_ERROR, ZAN_TAG_PULLSTREAM, "hls block too large, frame dropped, size=%d", frame.size);
    return;
  }
  if (need > static_cast<int64_t>(file_buffer_.size())) {
    int64_t grown = need * 3 / 2;
    if (grown > hls::kMaxFileBuffer) grown = hls::kMaxFileBuffer;
    file_buffer_.resize(static_cast<size_t>(grown));
  }
  memcpy(file_buffer_.data() + file_offset_, frame.pBuf, static_cast<size_t>(frame.size));
  IndexInfo ii{static_cast<int32_t>(file_offset_), frame};
  ii.frame.pBuf = nullptr;
  file_offset_ = need;
  if (frame.bVideo) {
    ++block_video_frames_;
    if (frame.bKeyFrame) {
      key_frame_info_.push_back({static_cast<int32_t>(frame_index_.size()), frame.timeStamp});
      if (first_i_frame_size_ == 0) first_i_frame_size_ = frame.size;
    }
  }
  frame_index_.push_back(ii);
}

void CHLSParser::SendFrame() {
  size_t start = 0;
  if (seek_time_ >= 1 && !key_frame_info_.empty()) {
    for (size_t k = 0; k < key_frame_info_.size(); ++k) {
      const bool last = k + 1 == key_frame_info_.size();
      if (key_frame_info_[k].time_stamp <= seek_time_ &&
          (last || seek_time_ < key_frame_info_[k + 1].time_stamp)) {
        start = static_cast<size_t>(key_frame_info_[k].frame_id);
        break;
      }
    }
  }
  seek_time_ = -1;
  for (size_t i = start; i < frame_index_.size(); ++i) {
    FRAME_INFO f = frame_index_[i].frame;
    f.pBuf = file_buffer_.data() + frame_index_[i].buffer_offset;
    if (play_i_frame_ && !(f.bVideo && f.bKeyFrame)) continue;
    int r;
    bool at_once = true;
    while ((r = stream_unit_->OnHLSFrame(&f)) == -1) {
      at_once = false;
      stream_unit_->AwaitNews(hls::kQueueFullRetryMs);
    }
    if (r == -2) {
      ZanLog(LS_WARNING, ZAN_TAG_PULLSTREAM, "OnHLSFrame,ret=-2,exit or seek\n");
      return;
    }
    if (at_once && i % 3 == 1) stream_unit_->AwaitNews(hls::kBurstPauseMs);
  }
}
