/*
 * Takes encoded frames of one play handle to pictures, sound, events and a recording. Input gives
 * each video frame a render time from the clock and queues it; the render side later takes it out,
 * decodes it and swaps it into the front picture buffer. Sound is expanded at input and queued as
 * PCM. Decoding runs under the render side's step lock, so calls to the listener are gathered in a
 * thread-local list and delivered after that lock is released. A video frame counts only once a
 * key frame has come, and a decode error makes the input wait for one again.
 */
#include "QuellixPlaysdk/decode/DecGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuellixPlaysdk/PlayTunables.h"
#include "QuellixPlaysdk/decode/NalUtil.h"
#include "QuellixPlaysdk/decode/ffmpegH264VideoDecoder.h"
#include "common/ZanLog.h"
#include "common/LockCheck.h"

using namespace qxplay;

#define PLOG(level, ...) ZanLog(level, ZAN_TAG_PLAYSDK, __VA_ARGS__)

namespace {
// Atomic, since a factory may be set while another thread opens a decoder. Decoders already open
// are not affected.
std::atomic<VideoDecoderFactory> g_factory{&CreateFfmpegVideoDecoder};

bool isVideoCodec(int enc) { return enc == EncTypeH264 || enc == EncTypeH265; }

}  // namespace

// What a render step made for the listener, kept back on the stepping thread
// while it holds the step's lock and handed over once it is released.
struct CDecGraph::StepCall {
  enum Kind { kPicture, kResend, kSei, kEvent };
  CDecGraph* graph;
  Kind kind;
  unsigned char* picture;  // kPicture, kResend: a picture held out (null: none decoded)
  int64_t time_stamp;
  int width, height;
  long type;           // kEvent
  std::string bytes;   // kSei: the record; kEvent: the message
};

namespace {
// One list per thread, so it needs no lock. Each entry carries its own graph, which lets one list
// serve several handles.
thread_local std::vector<CDecGraph::StepCall> t_step_calls;
}  // namespace

void CDecGraph::SetVideoDecoderFactory(VideoDecoderFactory factory) {
  g_factory.store(factory ? factory : &CreateFfmpegVideoDecoder);
}
VideoDecoderFactory CDecGraph::GetVideoDecoderFactory() { return g_factory.load(); }

CDecGraph::CDecGraph() : m_video_render(this), record_(&mp4_) {
  memset(&track_info_, 0, sizeof(track_info_));
  memset(m_audioBuf, 0, sizeof(m_audioBuf));
}

CDecGraph::~CDecGraph() {
  // The render side goes first, because its steps use the decoder and the picture buffers released
  // below.
  m_video_render.clear();
  StopConvMp4();
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (_videoDecoder) _videoDecoder->release();
    _videoDecoder = nullptr;
  }
  free(m_yuvBuf);
  free(m_backBuf);
}

int CDecGraph::init(const DecodeOption& opt) {
  _playListener = opt.cb;
  render_ = opt.cb;
  _index = opt.decId;
  mp4_.setIndex(opt.decId);
  clock_.setIndex(opt.decId);
  _transMode = opt.transMode;
  m_video_render.init(opt.decId, opt.imgBufCount, opt.cb);
  return 0;
}

void CDecGraph::start() {
  user_paused_ = false;
  // The two flags serve two threads of work: inputFrame takes this one and restarts the clock,
  // decodeQueued takes the other and retimes the queue. Whichever runs first puts the queued
  // frames on the new time base.
  _bNeedRefresh = true;
  _need_refresh_frame_list = true;
  m_video_render.startRender();
}

void CDecGraph::endBufferingPause() {
  // A pause of the user's outlasts the wait for more: the resume is theirs.
  if (!user_paused_.load()) m_video_render.startRender();
}

void CDecGraph::stop() {
  m_video_render.stopRender();
  StopConvMp4();
}

void CDecGraph::pause() {
  user_paused_ = true;
  m_video_render.SetPause(1);
}

// Shows one more picture and stays paused. It counts as a pause of the user's, so the end of a
// buffering wait does not start playback.
void CDecGraph::PlayOne() {
  user_paused_ = true;
  m_video_render.SetPause(1);
  m_video_render.render(true);
}

void CDecGraph::stepGo() { PlayOne(); }

bool CDecGraph::onOwnThread() const { return m_video_render.onOwnThread(); }

void CDecGraph::setSpeed(PLAY_SPEED speed) {
  _bNeedRefresh = true;
  _need_refresh_frame_list = true;
  _playSpeed = speed;
  // The queue may still hold frames from the slower speed that are not key frames; inputFrame
  // keeps new ones out from here on.
  if (speed >= PS_FAST2) m_video_render.SetDropPFrame();
}

void CDecGraph::reset() {
  m_video_render.video_raw_frame_list_.clean();
  m_video_render.m_PcmDataList.reset();
  // Later frames build on pictures that were just thrown away, so input is discarded until the
  // next key frame. m_IfFindFirstIFrame stays set, and sound is still accepted meanwhile.
  m_IfFindIFrame = false;
  _bNeedRefresh = true;
  _curVideoFrameTime = 0;
  clock_.resetGop();
  input_ended_ = false;
  record_->onReset();
}

// True only if this call ended a buffering wait. The flag is set before buffering_ is tested;
// NotifyBuffering sets buffering_ before it tests the flag again, so one of the two sees the other
// and no pause is left standing.
bool CDecGraph::inputEnded() {
  input_ended_ = true;
  if (!buffering_.exchange(false)) return false;
  PLOG(LS_INFO, "port=%d, input ended, buffering end", _index);
  _bNeedRefresh = true;
  _need_refresh_frame_list = true;
  endBufferingPause();
  return true;
}

// Inside a step the event is kept back with a copy of its message; elsewhere the listener is
// called at once.
void CDecGraph::raiseEvent(long type, const char* msg, int len) {
  if (!_playListener) return;
  if (m_video_render.insideStep()) {
    t_step_calls.push_back({this, StepCall::kEvent, nullptr, 0, 0, 0, type,
                            std::string(msg ? msg : "", msg && len > 0 ? static_cast<size_t>(len) : 0)});
    return;
  }
  _playListener->onEvent(type, msg, len);
}

void CDecGraph::holdOut(int kind, unsigned char* picture, int64_t time_stamp, int width, int height) {
  // Under the step's lock: the picture stays as it is until handed back.
  if (picture) {
    std::lock_guard<qx::CheckedMutex> lk(mutex_buffer_);
    // A picture can be listed twice, for instance shown and then re-sent; each entry stands for
    // one holder.
    pictures_out_.push_back(picture);
  }
  t_step_calls.push_back(
      {this, static_cast<StepCall::Kind>(kind), picture, time_stamp, width, height, 0, std::string()});
}

// Takes one holder off the picture and frees it if it was the last and neither buffer uses it any
// more. Example: A is out while the next picture is swapped in, so showPicture lets go of A, and
// its memory is freed here after the callback.
void CDecGraph::handBack(unsigned char* picture) {
  bool unused;
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_buffer_);
    pictures_out_.erase(std::find(pictures_out_.begin(), pictures_out_.end(), picture));
    // A picture replaced while it was out was left to its last holder.
    unused = picture != m_yuvBuf && picture != m_backBuf &&
             std::find(pictures_out_.begin(), pictures_out_.end(), picture) == pictures_out_.end();
  }
  if (unused) free(picture);
}

// Must run after the step's lock is released, on the thread that made the step, since the list
// belongs to that thread.
void CDecGraph::deliverStep() {
  if (t_step_calls.empty()) return;
  // A callback may step (this or another handle) on this thread: its own
  // step keeps back and delivers its calls itself.
  std::vector<StepCall> calls;
  calls.swap(t_step_calls);
  for (StepCall& c : calls) {
    CDecGraph* g = c.graph;
    switch (c.kind) {
      case StepCall::kPicture:
        if (g->render_) g->render_->onVideoData(c.picture, c.time_stamp, c.width, c.height);
        break;
      case StepCall::kResend:
        if (g->render_) g->render_->onVideoResend(c.picture, c.width, c.height);
        break;
      case StepCall::kSei:
        // No null test is needed: records and events are queued only when a listener is set.
        g->_playListener->onSEIData(reinterpret_cast<unsigned char*>(&c.bytes[0]), static_cast<int>(c.bytes.size()),
                                    c.time_stamp);
        break;
      case StepCall::kEvent:
        g->_playListener->onEvent(c.type, c.bytes.c_str(), static_cast<int>(c.bytes.size()));
        break;
    }
    // Only after the callback has returned, because until then the listener reads the picture.
    if (c.picture) g->handBack(c.picture);
  }
}

void CDecGraph::ProcessIFrame(const FRAME_INFO* frame, int64_t now) {
  m_IfFindIFrame = true;
  m_IfFindFirstIFrame = true;
  const int64_t ts = frame->timeStamp;
  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    // Example: key frames at 1000 and 3000 with 49 frames between them give a gop of 2000 and (49
    // + 1) * 1000 / 2000 = 25 frames per second. An equal or earlier time stamp leaves the last
    // values.
    if (last_i_frame_ori_time_ != 0 && ts > last_i_frame_ori_time_) {
      const int64_t g = ts - last_i_frame_ori_time_;
      track_info_.gop = static_cast<int32_t>(std::min<int64_t>(g, INT32_MAX));
      if (track_info_.gop > 0) track_info_.fps = (p_frame_num_ + 1) * 1000.0 / track_info_.gop;
    }
    track_info_.max_i_frame_size = std::max(track_info_.max_i_frame_size, frame->size);
  }
  last_i_frame_ori_time_ = ts;
  if (first_i_frame_time_.load() == 0) first_i_frame_time_ = get_time();
  clock_.onKeyFrame(ts, now);
}

void CDecGraph::SetJitterBufferTime(int time) {
  // The lower limit is applied last and wins if the two cross. With limits of 200 and 1000, 50
  // becomes 200 and 5000 becomes 1000.
  clock_.setJitterTime(std::max(std::min(time, PlayMdl_GetMaxJitterBufferSize()), PlayMdl_GetDelayTime()));
}

// Discarded frames also return kTaken, so the caller does not offer them again; for video kRefused
// means that the queue was full. With direct_dec the frame skips clock and queue, and decode_now
// tells the caller to pass it to decodeDirect.
int CDecGraph::inputFrame(const FRAME_INFO* frame, bool direct_dec, bool* buffering_end, bool* decode_now) {
  if (buffering_end) *buffering_end = false;
  if (decode_now) *decode_now = false;
  if (!frame->bVideo) return decodeAudio(frame);
  input_ended_ = false;

  const int64_t now = get_mono_time();
  const int64_t ts = frame->timeStamp;
  const int speed = _playSpeed.load();
  if (frame->bKeyFrame) {
    ProcessIFrame(frame, now);
    // Only now, since ProcessIFrame still needs the count of the finished group.
    p_frame_num_ = 0;
  } else {
    ++p_frame_num_;
    if (_bPlayOnlyIFrame) return kTaken;
  }
  if (!m_IfFindIFrame.load()) return kTaken;
  if (speed >= PS_FAST2 && !frame->bKeyFrame) {
    PLOG(LS_WARNING, "port=%d, play speed=[%d], but recv p frame", _index, speed);
    return kTaken;
  }
  if (direct_dec) {
    if (decode_now) *decode_now = true;
    return kTaken;
  }

  // Discontinuity.
  const bool rebased = clock_.rebaseIfOutOfLine(ts, speed, now);
  // A jump in time ends a wait for more at once, however few frames are queued.
  if (rebased) {
    if (buffering_.exchange(false)) {
      if (buffering_end) *buffering_end = true;
      endBufferingPause();
    }
  }

  auto& list = m_video_render.video_raw_frame_list_;
  // Counted before this frame is written, so with a limit of 21 the 22nd frame ends the wait.
  const int c = list.getCount();
  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    track_info_.total_remain_frame += c;
    track_info_.total_flow += frame->size;
  }
  if (c >= kBufferingEndFrames && buffering_.load()) {
    PLOG(LS_INFO, "port=%d, Buffering end", _index);
    // The exchange lets one thread alone report the end, even if inputEnded runs at the same
    // moment.
    if (buffering_.exchange(false) && buffering_end) *buffering_end = true;
    _bNeedRefresh = true;
    _need_refresh_frame_list = true;
    endBufferingPause();
  }

  int32_t sample = 0;
  if (clock_.sampleArrival(ts, now, rebased, &sample)) {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    if (track_info_.delta_count < kPlayTrackSamples) track_info_.recv_delta[track_info_.delta_count++] = sample;
  }

  bool retimed = false;  // the queued frames got new render times
  if (_bNeedRefresh.exchange(false)) {
    retimed = true;
    PLOG(LS_WARNING, "Refresh!!!!!!!!!!!!!!!!!!!!!!!");
    const int64_t front = list.flushTime(speed, now);
    // The new time base starts at the oldest queued frame, or at this frame if the queue is empty.
    clock_.refresh(now, list.getCount() > 0 ? front : ts);
  }

  // Must follow the refresh, so that this frame and the retimed queue share one time base.
  int64_t r = clock_.renderTime(ts, speed);

  if (_transMode == STREAME_REALTIME) {
    // The delay is estimated anew at key frames only and stays the same for the frames between
    // them.
    if (frame->bKeyFrame) {
      const int j = clock_.updateJitter(PlayMdl_GetDelayTime(), PlayMdl_GetMaxJitterBufferSize());
      std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
      if (track_info_.jitter_buffer_size_count < kPlayTrackSamples)
        track_info_.jitter_buffer_size[track_info_.jitter_buffer_size_count++] = j;
    }
    bool shift_queue = false;
    r = clock_.applyLiveDelay(r, ts, now, frame->bKeyFrame, &shift_queue);
    // The delay changed, so the frames already queued move along with this one and keep their
    // distances.
    if (shift_queue) {
      list.FlushTime(r, ts);
      retimed = true;
    }
  }

  bool front = false;
  if (list.write(frame->pBuf, frame->size, true, frame->bKeyFrame, frame->encType, r, ts, &front)) {
    // The render tick waits for the front frame's time: only a new front
    // frame or new times change that; a frame queued behind waits its turn.
    if (front || retimed) m_video_render.frameQueued();
    PLOG(LS_VERBOSE, "port=%d, to render, time=%lld, now=%lld", _index, (long long)r, (long long)now);
    return kTaken;
  }
  PLOG(LS_ERROR, "port=%d, write error, buffer is full", _index);
  // In live play the lost frame is not offered again, and the following ones depend on it: wait
  // for a key frame and start the clock anew. Recorded playback keeps its state so that the same
  // frame can be handed in again.
  if (_transMode == STREAME_REALTIME) {
    m_IfFindIFrame = false;
    clock_.clearOrigin();
  }
  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    track_info_.drop_frame++;
  }
  return kRefused;
}

// Decodes on the caller's thread, past the queue. Returns the result of decodeVideo, or -1 if the
// frame was dropped because the call came from a callback or the handle is stopping.
int CDecGraph::decodeDirect(const FRAME_INFO* frame) {
  // Decoding is serialised with the render side; the caller's bytes are
  // copied behind the same leading zero byte as a queued frame.
  if (m_video_render.insideStep()) {
    // From a callback of a decode of this handle on this thread: the decoder
    // is in use further up the stack.
    PLOG(LS_WARNING, "port=%d, direct decode from inside a callback, frame dropped", _index);
    return -1;
  }
  int r;
  {
    H264VideoRender::StepLock lk(m_video_render);
    // Tested under the lock, since a stop may have come while this thread waited for it.
    if (m_video_render.stopping()) return -1;
    const size_t need = static_cast<size_t>(frame->size) + 1;
    if (m_FrameBufferSize < need) {
      m_FrameBuffer.reset(new unsigned char[need]);
      m_FrameBufferSize = need;
    }
    m_FrameBuffer[0] = 0;
    if (frame->size > 0) memcpy(m_FrameBuffer.get() + 1, frame->pBuf, frame->size);
    _curVideoFrameTime = frame->timeStamp;
    r = decodeVideo(m_FrameBuffer.get(), static_cast<int>(need), frame->bKeyFrame, frame->encType,
                    frame->timeStamp);
  }
  deliverStep();
  return r;
}

void CDecGraph::decodeQueued(DecVideoFrame* frame) {
  if (_need_refresh_frame_list.exchange(false))
    m_video_render.video_raw_frame_list_.flushTime(_playSpeed.load(), get_mono_time());
  const size_t blocks = frame->blkVec.size();
  // Rounds down, because decodeDirect may have left a size that is no multiple of a block: 1500
  // bytes count as one block.
  const size_t cap_blocks = m_FrameBufferSize / kBlockSize;
  if (blocks > cap_blocks) {
    // Grows by half at least, so slowly rising frame sizes do not allocate each time: 10 blocks of
    // room and a frame of 11 give 15.
    const size_t nb = std::max(cap_blocks * 3 / 2, blocks);
    m_FrameBuffer.reset(new unsigned char[nb * kBlockSize]);
    m_FrameBufferSize = nb * kBlockSize;
  }
  size_t total = 0;
  for (CMemBlock* b : frame->blkVec) {
    memcpy(m_FrameBuffer.get() + total, b->_data, b->_dataLen);
    total += b->_dataLen;
  }
  _curVideoFrameTime = frame->oriTime;
  decodeVideo(m_FrameBuffer.get(), static_cast<int>(total), frame->bKeyFrame, frame->enc_type_, frame->oriTime);
}

// Finds the parameter sets at the head of a key frame and puts their length in *key_len. On
// failure that length is 0 and up to 200 bytes of the frame are logged in hex.
int CDecGraph::ParseSpsPpsVps(const unsigned char* data, int len, int enc_type, int* key_len,
                              FragmentationHeader* header, int index) {
  int r = qxnal::ScanParameterSets(data, len, enc_type == EncTypeH265, key_len, header);
  if (r < 0 || *key_len < 1) {
    *key_len = 0;
    PLOG(LS_ERROR, "find sps error, enc type=%d\n", enc_type);
    std::string hex;
    const int n = std::min(std::max(len, 0), 200);
    char b[8];
    for (int i = 0; i < n; ++i) {
      snprintf(b, sizeof(b), "%x ", data[i]);
      hex += b;
    }
    PLOG(LS_ERROR, "%s", hex.c_str());
    return -1;
  }
  PLOG(LS_INFO, "port=%d, sps_pps_vps len=%d", index, *key_len);
  return 0;
}

// Queues a private SEI record for the listener. Other than in a key frame, the record is also cut
// off: with an offset of 40 and a length of 20, a packet of 500 bytes goes on with its last 440.
// *out_len is written only in that case, so the caller presets it.
const unsigned char* CDecGraph::ParseSEI(const unsigned char* data, int len, bool key_frame, int64_t time_stamp,
                                         int* out_len) {
  qxnal::SeiHit hit;
  if (!qxnal::FindPrivateSEI(data, len, key_frame, _encType == EncTypeH264, &hit)) return data;
  if (_playListener)
    t_step_calls.push_back({this, StepCall::kSei, nullptr, time_stamp, 0, 0, 0,
                            std::string(reinterpret_cast<const char*>(data) + hit.payload_off,
                                        static_cast<size_t>(std::max(hit.payload_len, 0)))});
  if (key_frame) return data;
  const int end = hit.payload_off + hit.payload_len;
  *out_len = len - end;
  return data + end;
}

// The caller holds mutex_video_decoder_. If opening fails the pointer stays null, and frames are
// dropped until a key frame with another codec brings a new attempt.
void CDecGraph::createVideoDecoderLocked(int enc_type) {
  _videoDecoder = g_factory.load()(PlayMdl_GetGlobalDecType());
  if (_videoDecoder && _videoDecoder->init(enc_type) < 0) {
    _videoDecoder->release();
    _videoDecoder = nullptr;
    PLOG(LS_ERROR, "port=%d, ffmpegH264VideoDecoder init error", _index);
  }
}

// The order matters: the old codec's pictures leave the decoder before it is reset or released,
// and the recording learns of the change before the new parameter sets arrive.
void CDecGraph::ProcessEnctypeChange(int enc_type) {
  drainPictures();  // the last pictures of the old codec
  record_->onStreamChange(false);
  if (isVideoCodec(enc_type)) {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (!_videoDecoder) {
      // After an unsupported codec a supported key frame brings decoding back.
      createVideoDecoderLocked(enc_type);
    } else {
      _videoDecoder->reset(enc_type);
    }
  } else {
    {
      std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
      if (_videoDecoder) _videoDecoder->release();
      _videoDecoder = nullptr;
    }
    PLOG(LS_ERROR, "port=%d, ProcessEnctypeChange, enc_type=[%d], which is not support!", _index, enc_type);
  }
  raiseEvent(ET_ENCODE_CHANGE, "", 0);
}

void CDecGraph::ProcessSolutionChange(int width, int height) {
  record_->onStreamChange(true);
  char text[64];
  snprintf(text, sizeof(text), "%dx%d", width, height);
  PLOG(LS_INFO, "port=%d, resolutions has changed to %s, notify app!!!", _index, text);
  raiseEvent(ET_RESOLUTION_CHANGE, text, static_cast<int>(strlen(text)));
}

// Decodes one frame whose first byte is the added zero. Runs under the step's lock, as it uses the
// shared packet and picture buffers and fills the thread's call list. Returns a negative value on
// error, 0 if no picture came out now, and a positive value for a picture.
int CDecGraph::decodeVideo(unsigned char* data, int len, bool bKeyFrame, int enc_type, int64_t time_stamp) {
  const unsigned char* pkt = data;
  int pkt_len = len;
  if (bKeyFrame) {
    if (!takeKeyFrame(data, len, enc_type, &pkt, &pkt_len)) return 0;
  } else {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (!_videoDecoder) return 0;
  }
  if (bKeyFrame) {
    // In a key frame the record is only reported; pkt already points behind the parameter sets and
    // is not moved.
    int unused = 0;
    ParseSEI(data, len, true, time_stamp, &unused);
  } else {
    pkt = ParseSEI(data, len, false, time_stamp, &pkt_len);
  }

  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    // The requested reset happens here, before the timing, so this frame is the first one in the
    // new numbers.
    if (track_info_.need_reset) memset(&track_info_, 0, sizeof(track_info_));
  }

  // Every unit of the packet gets a 4-byte length prefix.
  int r;
  DecInfo info;
  const int64_t t0 = get_mono_time();
  if (!qxnal::AnnexBToLengthPrefixed(pkt, pkt_len, m_packet)) {
    r = -1;
  } else {
    info.rawBuf = m_packet.data();
    info.len = static_cast<int>(m_packet.size());
    info.key_frame = bKeyFrame;
    // The decoder gets the back buffer; a picture it had to allocate itself comes back in tmpBuf,
    // which is then ours to free or keep.
    info.destBuf = m_backBuf;
    info.size = static_cast<int>(m_backSize);
    info.time_stamp = time_stamp;
    // Runs without mutex_video_decoder_, so GetDecType does not wait for a whole decode. The
    // pointer holds because it is replaced on this same path, under the step's lock.
    r = _videoDecoder->decode(info);
  }
  const int64_t t1 = get_mono_time();
  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    track_info_.dec_total_time += t1 - t0;
    track_info_.dec_total_frame++;
  }
  if (r < 0) {
    free(info.tmpBuf);
    decodeFailed(bKeyFrame, time_stamp, t1);
    return r;
  }

  // The frame passes on once: its packet to the recording, its picture (or
  // none) to the display side, then what waited in the decoder.
  record_->onVideoPacket(m_packet.data(), static_cast<int>(m_packet.size()), time_stamp, bKeyFrame);
  if (r > 0) {
    _dec_i_frame_error_count = 0;  // a picture ends an error run
    _dec_error_time = 0;
    showPicture(info);
  } else {
    free(info.tmpBuf);
    if (info.pending) return 0;  // its picture comes out later, under its own time stamp
    PLOG(LS_WARNING, "port=%d, decode error = 0", _index);
    // A null picture tells the listener that this time stamp gave none.
    holdOut(StepCall::kPicture, nullptr, time_stamp, 0, 0);
    return 0;
  }
  deliverWaiting();
  PLOG(LS_VERBOSE, "decode time=%lld, render time=%lld", (long long)(t1 - t0), (long long)(get_mono_time() - t1));
  return r;
}

// Prepares the decoder and the recording for a key frame: codec first, then size, then parameter
// sets. On success *pkt and *pkt_len cover what follows the parameter sets; on false the frame is
// dropped.
bool CDecGraph::takeKeyFrame(const unsigned char* data, int len, int enc_type, const unsigned char** pkt,
                             int* pkt_len) {
  if (enc_type != _encType) {
    PLOG(LS_INFO, "port=%d, processEnctypeChange, old enc_type=[%d], new enc_type=[%d]", _index, _encType, enc_type);
    if (_encType == EncTypeNone && isVideoCodec(enc_type)) {
      std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
      createVideoDecoderLocked(enc_type);
    } else {
      ProcessEnctypeChange(enc_type);
    }
    _encType = enc_type;
  }
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (!_videoDecoder) return false;
  }
  int key_len = 0;
  FragmentationHeader header;
  // Skips the added zero byte. A key frame without parameter sets cannot set up the decoder and is
  // given up.
  if (len < 2 || ParseSpsPpsVps(data + 1, len - 1, enc_type, &key_len, &header, _index) < 0 || key_len < 1)
    return false;
  const unsigned char* prefix = data + 1;
  int w = 0, h = 0, ret = -1;
  for (int i = 0; i < header.nal_count; ++i) {
    const unsigned char* u = prefix + header.nal_begin_pos[i];
    const int ul = header.nal_len[i];
    // The low five bits are the H.264 unit type, and 7 is the sequence parameter set: 0x67 & 0x1F
    // = 7.
    if (enc_type == EncTypeH264 && (u[0] & 0x1F) == 7) {
      ret = qxnal::H264DecSPS(u, ul, &w, &h);
      break;
    }
    // In H.265 the type sits one bit higher: 33, the sequence parameter set, appears as 0x42.
    if (enc_type == EncTypeH265 && (u[0] & 0x7E) == 0x42) {
      ret = qxnal::H265DecSPS(u, ul, &w, &h);
      break;
    }
  }
  // An unreadable size counts as 0x0 and is compared like any other, so it also raises a change.
  if (ret < 0) w = h = 0;
  if (w != width_ || h != height_) {
    // The pictures of the old size still inside the decoder come first.
    drainPictures();
    PLOG(LS_INFO, "port=%d, ProcessSolutionChange w=%d, h=%d", _index, w, h);
    ProcessSolutionChange(w, h);
    width_ = w;
    height_ = h;
  }
  PLOG(LS_INFO, "port=%d, SPS: ret=[%d] width=[%d], height=[%d], enc type=[%d]", _index, ret, w, h, enc_type);
  _videoDecoder->SetExtraData(prefix, key_len, w, h, header);
  record_->onParameterSets(prefix, key_len, header, width_, height_, _encType);
  *pkt = prefix + key_len;
  *pkt_len = len - 1 - key_len;
  return true;
}

void CDecGraph::decodeFailed(bool key_frame, int64_t time_stamp, int64_t now) {
  // Only key frames count towards the event, but the time runs from the first error of any frame.
  if (key_frame) ++_dec_i_frame_error_count;
  if (_dec_error_time == 0) _dec_error_time = now;
  // Example: with the first error at 10000, the event comes with the first failure after 18000,
  // provided two key frames have failed by then. Both values then start over, so the next event
  // takes as long again.
  if (_dec_i_frame_error_count >= 2 && now > _dec_error_time + kDecErrorNoticeMs) {
    _dec_i_frame_error_count = 0;
    _dec_error_time = 0;
    raiseEvent(ET_DEC_ERROR_FOR_MOMENT, "", 0);
  }
  holdOut(StepCall::kPicture, nullptr, time_stamp, 0, 0);
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (_videoDecoder) _videoDecoder->reset(_encType);
  }
  deliverWaiting();  // what the decoder held before the error
  PLOG(LS_ERROR, "port=%d, decode error", _index);
  {
    std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
    track_info_.dec_error_frame++;
  }
  // Whatever follows refers to the broken picture, so both the input and the frames already queued
  // skip ahead to a key frame.
  m_IfFindIFrame = false;
  m_video_render.video_raw_frame_list_.dropUntilKeyFrame();
}

// Makes the decoded picture the front buffer and queues it for the listener. It takes over
// info.tmpBuf, so the caller must not free that afterwards.
void CDecGraph::showPicture(DecInfo& info) {
  {
    // Only the swap runs under the picture lock.
    std::lock_guard<qx::CheckedMutex> lk(mutex_buffer_);
    if (info.tmpBuf) {
      free(m_backBuf);
      m_backBuf = info.tmpBuf;
      // I420 takes one and a half bytes per pixel: 1920 x 1080 needs 3110400 bytes.
      m_backSize = static_cast<size_t>(info.width) * info.height * 3 / 2;
      info.tmpBuf = nullptr;
    }
    std::swap(m_yuvBuf, m_backBuf);
    std::swap(m_yuvSize, m_backSize);
    width_correct_ = info.width;
    height_correct_ = info.height;
    // The picture before may still be out to a callback: the next decode
    // takes a buffer of its own, and the last holder frees that one.
    if (m_backBuf && std::find(pictures_out_.begin(), pictures_out_.end(), m_backBuf) != pictures_out_.end()) {
      // Dropping the pointer passes the memory to handBack. Keeping it would let the next decode
      // write into a picture the listener still reads.
      m_backBuf = nullptr;
      m_backSize = 0;
    }
  }
  has_picture_ = true;
  // Each picture goes out under the time stamp of the frame it was decoded from.
  holdOut(StepCall::kPicture, m_yuvBuf, info.time_stamp, width_correct_, height_correct_);
}

void CDecGraph::deliverWaiting() {
  for (;;) {
    DecInfo info;
    // Fetched anew in each round, because showPicture has just swapped the buffers.
    info.destBuf = m_backBuf;
    info.size = static_cast<int>(m_backSize);
    int got;
    {
      std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
      got = _videoDecoder ? _videoDecoder->takePicture(info) : 0;
    }
    if (got <= 0) {
      free(info.tmpBuf);
      return;
    }
    showPicture(info);
  }
}

// Makes the decoder give out the pictures it still holds. The lock ends before deliverWaiting,
// which takes the same mutex.
void CDecGraph::drainPictures() {
  {
    std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
    if (!_videoDecoder) return;
    _videoDecoder->drain();
  }
  deliverWaiting();
}

// Queues the last picture again for a paused handle; false if there has been none yet.
bool CDecGraph::freshVideo() {
  if (!has_picture_) return false;
  holdOut(StepCall::kResend, m_yuvBuf, 0, width_correct_, height_correct_);
  return true;
}

void CDecGraph::NotifyBuffering(int64_t now) {
  // Without a key frame nothing could have been shown, so an empty queue is no news.
  if (!m_IfFindIFrame.load()) return;
  if (_transMode == STREAME_REALTIME) {
    if (now > last_buffering_time_ + kRealplayDryNoticeMs) {
      raiseEvent(ET_REALPLAY_BUFFER_EMPTY, "", 0);
      PLOG(LS_INFO, "port=%d, real play, Notify Buffer empty!!!", _index);
      last_buffering_time_ = now;
    }
  } else if (_transMode == STREAME_FILE) {
    // After the source's end no input comes to end a pause: the queue runs out.
    if (!buffering_.load() && !input_ended_.load() && _playSpeed.load() == PS_NORMAL) {
      // Paused before the flag is set: whoever clears the flag (a resume by
      // input, or the end told meanwhile) finds the pause made and undoes it.
      m_video_render.SetPause(1);
      buffering_ = true;
      // The source's end may have been told after the test above but before buffering_ was set.
      // inputEnded then found nothing to undo, so the pause is taken back here and no event is
      // raised.
      if (input_ended_.load() && buffering_.exchange(false)) {
        endBufferingPause();
        return;
      }
      raiseEvent(ET_BUFFER_EMPTY_FOR_MOMENT, "", 0);
      PLOG(LS_INFO, "port=%d, vod, NotifyBuffering!!!", _index);
    }
  }
}

int CDecGraph::decodeAudio(const FRAME_INFO* frame) {
  const unsigned char* pcm = nullptr;
  int pcm_len = 0;
  bool taken = false;
  const int r = takeAudio(frame, &taken, &pcm, &pcm_len);
  // The frame passes on to the recording once, with the PCM it gave.
  record_->onAudioFrame(frame, taken, pcm, pcm_len);
  return r;
}

// Sets *taken if the frame is done with and may be recorded, and gives the PCM if there is any.
// Returns -1 only when the frame should be offered again; frames that are left out return 0 with
// *taken unchanged.
int CDecGraph::takeAudio(const FRAME_INFO* frame, bool* taken, const unsigned char** pcm_out, int* pcm_len_out) {
  if (frame->size == 0) {
    PLOG(LS_INFO, "port=%d, CDecGraph::decodeAudio, frame size 0", _index);
    return 0;
  }
  // Sound waits for the first key frame of the handle. Talk has no pictures and is let through.
  if (!m_IfFindFirstIFrame.load() && _transMode != STREAME_TALK) {
    PLOG(LS_INFO, "port=%d, CDecGraph::decodeAudio, not find I frame, transmode=%d", _index, _transMode);
    return 0;
  }
  if (frame->size < 1 || frame->size > kAudioMaxFrameBytes) {
    PLOG(LS_INFO, "port=%d, CDecGraph::decodeAudio, size not valid, size=%d", _index, frame->size);
    return 0;
  }
  FifoBuffer& pcm_list = m_video_render.m_PcmDataList;
  if (_transMode == STREAME_REALTIME || _transMode == STREAME_TALK) {
    const int c = pcm_list.chunkCount();
    if (c >= 9) PLOG(LS_WARNING, "port=%d, audio buf count = %d", _index, c);
    // Frame duration; formats without a byte rate skip the duration test.
    const int bytes_per_sec = frame->bitsPerSample / 8 * frame->audio_channels * frame->samplesPerSecond;
    // Uses the PCM length of the frame before: 320 bytes at 16000 bytes per second give 50 frames
    // per second, so d is 20 ms.
    const int fps = audio_frame_len_ > 0 ? bytes_per_sec / audio_frame_len_ : 0;
    const bool have_d = bytes_per_sec > 0 && fps > 0;
    const int64_t d = have_d ? 1000 / fps : 0;
    // Two chunks are allowed for. At 20 ms each and a jitter time of 200, 12 chunks give exactly
    // 200 and pass, while 13 give 220 and count as too many.
    const bool over = c >= 3 && (_transMode == STREAME_TALK ||
                                 (have_d && d * (c - 2) > static_cast<int64_t>(clock_.jitterTime())));
    if (over) {
      // One burst is tolerated: 20 frames in a row may find the queue too long, and the 21st
      // empties it. A single frame in between that finds it short starts the count again.
      if (_audioBusyCount >= 20) {
        _audioBusyCount = 0;
        pcm_list.reset();
        PLOG(LS_WARNING, "port=%d, audio buf reset", _index);
      } else {
        ++_audioBusyCount;
      }
    } else {
      _audioBusyCount = 0;
    }
  }
  const unsigned char* pcm = nullptr;
  int pcm_len = 0;
  switch (frame->encType) {
    case EncTypePCM8:
      pcm = frame->pBuf;
      pcm_len = frame->size;
      break;
    case EncTypeG711A:
    case EncTypeG711U: {
      DecInfo info;
      info.rawBuf = frame->pBuf;
      info.len = frame->size;
      info.audioEncType = frame->encType == EncTypeG711A ? kAudioCodecG711A : kAudioCodecG711U;
      info.destBuf = m_audioBuf;
      info.size = sizeof(m_audioBuf);
      const int n = _audioDecoder.decode(info);
      if (n < 1) return 0;
      pcm = m_audioBuf;
      pcm_len = n;
      break;
    }
    case EncTypeAACRaw:
      *taken = true;  // recording only
      return 0;
    default:
      return 0;
  }
  // Set even if nobody listens, so the duration test has a length once sound is wanted.
  audio_frame_len_ = pcm_len;
  *pcm_out = pcm;
  *pcm_len_out = pcm_len;
  if (_playListener && !_playListener->wantsAudio()) {
    // Nobody takes sound: the PCM is only recorded, and the audio output
    // thread is neither started nor woken for it.
    *taken = true;
    return 0;
  }
  m_video_render.StartSoundThread();

  QX_AVFrame entry;
  entry.context = const_cast<unsigned char*>(pcm);
  entry.size = pcm_len;
  entry.time_stamp = frame->timeStamp;
  entry.param1 = frame->bitsPerSample;
  entry.param2 = frame->samplesPerSecond;
  entry.param3 = frame->audio_channels;
  entry.render_time = 0;
  if (_transMode == STREAME_REALTIME) {
    const int64_t now = get_mono_time();
    bool empty_queue = false;
    const int64_t r = clock_.audioRenderTime(frame->timeStamp, now, &empty_queue);
    if (empty_queue) pcm_list.reset();
    entry.render_time = r;
  }
  const bool queued = pcm_list.write(entry);
  if (queued) m_video_render.pcmQueued();
  // At other speeds and in the other modes a full queue loses this sound for playback, but the
  // frame still counts as taken and is recorded.
  if (!queued && _transMode == STREAME_FILE && _playSpeed.load() == PS_NORMAL) {
    // Refused: the caller hands the same frame in again, and it is recorded then.
    return -1;
  }
  *taken = true;
  return 0;
}

void CDecGraph::GetTrackInfo(PlayTrackInfo* out) {
  std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
  memcpy(out, &track_info_, sizeof(track_info_));
  // Kept outside the record, so a reset of the numbers does not lose it.
  out->first_i_frame_time = first_i_frame_time_.load();
}

void CDecGraph::ResetTrackInfo() {
  std::lock_guard<qx::CheckedMutex> lk(track_mutex_);
  // Only marks the record; until the next video frame is decoded, GetTrackInfo still returns the
  // old numbers.
  track_info_.need_reset = true;
}

int CDecGraph::GetDecType() {
  std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
  // Without a decoder the answer is 0, the same number as for hardware decoding.
  return _videoDecoder ? _videoDecoder->GetDecType() : 0;
}

int CDecGraph::decodeThreads() {
  std::lock_guard<qx::CheckedMutex> lk(mutex_video_decoder_);
  return _videoDecoder ? _videoDecoder->decodeThreads() : 0;
}

// Returns with mutex_buffer_ held, even if the picture is null, so each call needs a ReleaseBuffer
// on the same thread. Until then no new picture can be swapped in and decoding waits, so hold it
// briefly.
unsigned char* CDecGraph::LockAndGetBuffer(int* width, int* height) {
  mutex_buffer_.lock();
  if (width) *width = width_correct_;
  if (height) *height = height_correct_;
  return m_yuvBuf;
}

void CDecGraph::ReleaseBuffer() { mutex_buffer_.unlock(); }

// The lock covers only the reading of the pointer. A caller that needs the picture to stay as it
// is uses LockAndGetBuffer.
unsigned char* CDecGraph::GetLastFrame() {
  // The pointer itself is swapped under the picture lock by the decoding side.
  std::lock_guard<qx::CheckedMutex> lk(mutex_buffer_);
  return m_yuvBuf;
}
