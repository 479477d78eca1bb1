#include "camera/QivoraClientDriver.h"

#include <QDateTime>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"
#include "QuellixClientSDK/common/ZanLog.h"
#include "camera/AudioPlay.h"
#include "camera/CMyViewerGl.h"
#include "camera/DeviceReplies.h"
#include "camera/RDTUpdatethread.h"
#include "camera/SessionTunables.h"
#include "camera/VadIdoeraClient.h"

std::atomic<long> cur_sound_handle_{0};
std::atomic<bool> hls_need_render{false};

namespace {

// A driver's stream open under way, from before the SDK's open call until the
// handle it returned is in the handle map. The SDK may raise a new stream's
// failure or play-complete while its open call still runs (a relay that
// refuses the connection at once) or just after it returned, before the
// driver holds the handle: the event then finds no driver under its handle.
// Meanwhile every such event of a handle no driver holds is kept here, per
// handle, and the driver hands on its own handle's once it holds it (the
// others are some other open's, or an event clip's, which the device route
// hands on as before). Kept per handle, other streams' events never crowd out
// the open's own.
struct StreamOpening {
  void keep(long handle, long code) {
    auto it = events.find(handle);
    if (it == events.end()) {
      if (events.size() >= static_cast<size_t>(sessiontunables::kOpenEventHandlesKept)) return;
      it = events.emplace(handle, std::vector<long>()).first;
    }
    if (it->second.size() < static_cast<size_t>(sessiontunables::kOpenEventsKept)) it->second.push_back(code);
  }
  std::map<long, std::vector<long>> events;  // handle: its event codes in order
};
// Process-wide routing state. Lock order: a map mutex before a driver's own
// lock; the two map mutexes are never held together.
struct Routing {
  QMutex handle_mutex;
  QMap<long, QivoraClientDriver*> handles;
  std::vector<StreamOpening*> openings;  // under handle_mutex
  QMutex device_mutex;
  QMap<QString, QivoraClientDriver*> devices;
  std::mutex registration_mutex;
  bool callbacks_registered = false;
  int drivers = 0;  // the SDK log stays open while a driver exists
  std::mutex log_mutex;
  FILE* log_file = nullptr;
};

Routing& routing() {
  static Routing* r = new Routing;  // lives until exit: callbacks may still arrive
  return *r;
}

}  // namespace

// A callback's use of the driver it found in a routing map: taken
// under the map's lock, held while the callback works without it.
struct CallbackUse {
  explicit CallbackUse(QivoraClientDriver* d) : driver(d) {
    std::lock_guard<std::mutex> lock(driver->callbacks_mutex_);
    ++driver->callbacks_in_use_;
  }
  ~CallbackUse() {
    std::lock_guard<std::mutex> lock(driver->callbacks_mutex_);
    if (--driver->callbacks_in_use_ == 0) driver->callbacks_done_.notify_all();
  }
  CallbackUse(const CallbackUse&) = delete;
  CallbackUse& operator=(const CallbackUse&) = delete;
  QivoraClientDriver* driver;
};

namespace {

// The map's lock is held only to find the driver: the picture's handling (a
// snapshot's JPEG encoding among it) runs without it, so no other camera's
// pictures or events wait for it.
void displayCallback(long handle, unsigned char* picture, long length, long width, long height,
                     long long timestamp, long long) {
  Routing& r = routing();
  std::unique_ptr<CallbackUse> use;
  {
    QMutexLocker lock(&r.handle_mutex);
    auto it = r.handles.constFind(handle);
    if (it == r.handles.constEnd() || !it.value()) {
      hls_need_render = true;
      return;
    }
    use.reset(new CallbackUse(it.value()));
  }
  use->driver->HandleDisplayCallBack(handle, picture, length, width, height, static_cast<long>(timestamp));
}

// A stream open under way on this thread. The SDK reports an open it refuses
// (the live address query answered 401, say) with port 0 from inside the
// open call, on the caller's thread: such an event belongs to the driver
// whose open is running here, not to whichever driver a port-0 lookup finds.
struct OpenOnThisThread {
  long refused = -1;  // the first failure code reported during the open
};
thread_local OpenOnThisThread* t_open = nullptr;

class OpenScope {
 public:
  explicit OpenScope(OpenOnThisThread* open) : previous_(t_open) { t_open = open; }
  ~OpenScope() { t_open = previous_; }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;

 private:
  OpenOnThisThread* previous_;
};

bool isStreamFailure(long code) {
  return code == EVENT_DISCONNECT || code == EVENT_STREAM_ERROR || code == EVENT_DEC_ERROR_FOR_MOMENT ||
         code == EVENT_AUTH_ERROR || code == EVENT_NEED_REOPEN;
}

// What an open keeps of a handle no driver holds yet: what its driver acts on
// as the end of the stream.
bool isStreamEnd(long code) { return isStreamFailure(code) || code == EVENT_VOD_COMPLETE; }

void eventCallback(long handle, long code, char* text, int, long long) {
  Routing& r = routing();
  if (handle < 1 && t_open && isStreamFailure(code)) {
    qDebug("StreamEventCallBack open refused, nEventType %ld", code);
    if (t_open->refused < 0) t_open->refused = code;
    return;
  }
  const std::string message = text ? std::string(text) : std::string();
  // The drivers are found under the maps' locks and called without them: a
  // handler emits, and a slot connected directly may call back into a driver
  // (which takes these locks) or wait for another thread that does.
  if (code != EVENT_MQTT_MESSAGE) {
    std::unique_ptr<CallbackUse> use;
    {
      QMutexLocker lock(&r.handle_mutex);
      auto it = r.handles.constFind(handle);
      if (it != r.handles.constEnd() && it.value())
        use.reset(new CallbackUse(it.value()));
      else if (handle >= 1 && isStreamEnd(code))
        for (StreamOpening* opening : r.openings) opening->keep(handle, code);
    }
    if (use) {
      qDebug("StreamEventCallBack contains handle %ld", handle);
      use->driver->HandleEventCallback(handle, code, message);
      return;
    }
  }
  std::vector<std::unique_ptr<CallbackUse>> uses;
  {
    QMutexLocker lock(&r.device_mutex);
    for (QivoraClientDriver* d : r.devices) uses.emplace_back(new CallbackUse(d));
  }
  for (const auto& use : uses) use->driver->HandleEventCallback(handle, code, message);
}

bool logCallback(char* text, int length, long long) { return HandleLogCallBack(text, length); }

void openSdkLog(Routing& r, const char* mode) {
  std::lock_guard<std::mutex> lock(r.log_mutex);
  if (!r.log_file) r.log_file = std::fopen("QXlog.txt", mode);
}

const char* const kEventTexts[] = {
    "跟服务器断开连接",
    "一段时间内（比如8秒）没收到流",
    "切换到p2p",
    "rtmp连接成功",
    "收到NetStream.seek.notify",
    "收到第一个I帧",
    "收到NetStream.VOD.complete",
    "语音对讲收到Talk.Ready",
    "切换到p2p流",
    "持续一段时间解码失败",
    "收到第一帧视频",
    "mqtt消息，包括设备状态变化、属性上报，sdk透传外部做解析",
    "权限失败",
    "缓冲为空已有一段时间(比如200ms)，点播时外部可提示正在缓冲，直播可提示网络不稳定请降低码率",
    "收到新的流，结束buffering状态",
    "编码格式发生变化",
    "分辨率发生变化",
    "p2p通道出错，比如没有回复开始推流指令。此时外部应该重新开流，处理方式跟EVENT_STREAM_ERROR类似: message = ",
    "p2p事件埋点信息",
    "hls 切片下载失败",
    "hls m3u8下载失败",
    "云转开流埋点信息，输出第一帧YUV数据时回调",
    "P2P开流埋点信息,切换到P2P时回调",
    "HLS开流埋点信息",
    "传输质量埋点信息，直播过程中每隔30秒回调，关闭直播前回调",
    "已不使用，改用专门的日志回调函数Stream_LOG_CallBack",
    "zrk日志token即将失效，需要传入新的zrk token进来",
    "直播时，检测到网络状况差(待播放的缓冲队列，已经空了一段时间)。外部收到该回调后，可以做降低清晰度等操作",
    "pc sdk mqtt连接失败",
    "流断开，需要外部调用reopen函数传入新的播放地址，以便sdk内部做重连",
    "p2p出错埋点消息",
};

// The process's one monotonic clock (the SDK's, which tests can set).
qint64 monotonicMs() { return get_mono_time(); }

QByteArray local8(const QString& s) { return s.toLocal8Bit(); }

}  // namespace

QString errcode2Message(long code) {
  if (code < 0 || code > 30) return QString::fromUtf8("未定义的事件类型");
  return QString::fromUtf8(kEventTexts[code]);
}

bool HandleLogCallBack(char* text, int) {
  Routing& r = routing();
  std::lock_guard<std::mutex> lock(r.log_mutex);
  if (r.log_file && text) {
    std::fputs(text, r.log_file);
    std::fflush(r.log_file);
  }
  return true;
}

int AbstractDeviceAPI::generateID() {
  static std::atomic<int> counter{1};
  return counter++;
}

QString AbstractDeviceAPI::generateIDString() { return QString::number(generateID()); }

// ---------------------------------------------------------------------------

QivoraClientDriver::QivoraClientDriver(VadIdoeraClient* client, QObject* parent)
    : DeviceClientDriver(client, parent), client_(client), mono_(&monotonicMs) {
  Routing& r = routing();
  bool register_now = false;
  bool reopen_log = false;
  {
    std::lock_guard<std::mutex> lock(r.registration_mutex);
    register_now = !r.callbacks_registered;
    r.callbacks_registered = true;
    reopen_log = !register_now && r.drivers == 0;
    ++r.drivers;
  }
  if (register_now) {
    if (!Quex_Stream_SetDisplayCallBack(&displayCallback, 0)) qDebug("Set Display CallBack Failed");
    openSdkLog(r, "w+b");
    if (!Quex_Stream_SetLogCallback(&logCallback, 0)) qDebug("Set Log CallBack Failed");
    if (!Quex_Stream_SetEventCallBack(&eventCallback, 0)) qDebug("Set Event CallBack Failed");
  } else if (reopen_log) {
    openSdkLog(r, "ab");  // a later session keeps what the earlier ones logged
  }
  addCamSafe(client_->getDID(), this);
}

QivoraClientDriver::~QivoraClientDriver() {
  stopPlay();
  stopRDT();
  Routing& r = routing();
  removeCamSafe(client_->getDID());
  {
    QMutexLocker lock(&r.handle_mutex);
    for (auto it = r.handles.begin(); it != r.handles.end();) {
      if (it.value() == this)
        it = r.handles.erase(it);
      else
        ++it;
    }
  }
  {
    // Out of the map, no callback finds this driver any more; those that
    // found it before end their work first.
    std::unique_lock<std::mutex> lock(callbacks_mutex_);
    callbacks_done_.wait(lock, [this] { return callbacks_in_use_ == 0; });
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(r.registration_mutex);
    last = --r.drivers == 0;
  }
  if (last) {
    {
      std::lock_guard<std::mutex> lock(audio_mutex_);
      delete audio_player_;
      audio_player_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(r.log_mutex);
    if (r.log_file) std::fclose(r.log_file);
    r.log_file = nullptr;
  }
}

void QivoraClientDriver::setClock(MsClock monotonic) { mono_ = std::move(monotonic); }

void QivoraClientDriver::addDriverSafe(long handle, QivoraClientDriver* driver) {
  QMutexLocker lock(&routing().handle_mutex);
  routing().handles.insert(handle, driver);
}

void QivoraClientDriver::removeDriverSafe(long handle) {
  QMutexLocker lock(&routing().handle_mutex);
  routing().handles.remove(handle);
}

void QivoraClientDriver::addCamSafe(QString did, QivoraClientDriver* driver) {
  QMutexLocker lock(&routing().device_mutex);
  routing().devices.insert(did, driver);
}

void QivoraClientDriver::removeCamSafe(QString did) {
  QMutexLocker lock(&routing().device_mutex);
  routing().devices.remove(did);
}

long QivoraClientDriver::realtimeHandle() const {
  QMutexLocker lock(&lock_);
  return realtime_handle_;
}

long QivoraClientDriver::playbackHandle() const {
  QMutexLocker lock(&lock_);
  return playback_handle_;
}

long QivoraClientDriver::activeHandleLocked() const {
  return client_->getStartTime() != 0 ? playback_handle_ : realtime_handle_;
}

long QivoraClientDriver::activeHandle() const {
  QMutexLocker lock(&lock_);
  return activeHandleLocked();
}

int QivoraClientDriver::connCamera() {
  state_ = 0;
  return 0;
}

void QivoraClientDriver::closeHandles(bool verbose_realtime, bool playback_info) {
  long realtime = 0, playback = 0;
  {
    QMutexLocker lock(&lock_);
    realtime = realtime_handle_;
    playback = playback_handle_;
  }
  // The handles are closed outside every lock and only then taken out of the
  // map: pictures and events of a closing stream still find this driver.
  if (realtime > 0) {
    if (verbose_realtime) qDebug("close realplay start");
    bool ok = Quex_Stream_Close(realtime);
    if (playback_info)
      qInfo("close realplay %d", ok ? 1 : 0);
    else
      qDebug("close realplay %d", ok ? 1 : 0);
    removeDriverSafe(realtime);
    QMutexLocker lock(&lock_);
    if (realtime_handle_ == realtime) realtime_handle_ = 0;
  }
  if (playback > 0) {
    bool ok = Quex_Stream_Close(playback);
    if (playback_info)
      qInfo("close playback %d", ok ? 1 : 0);
    else
      qDebug("close playback %d", ok ? 1 : 0);
    removeDriverSafe(playback);
    QMutexLocker lock(&lock_);
    if (playback_handle_ == playback) playback_handle_ = 0;
  }
}

int QivoraClientDriver::stopPlay() {
  key_frame_handle_ = 0;
  if (client_->isRecord()) stopConvMp4();
  qDebug("stopPlay start");
  closeHandles(true, false);
  state_ = 4;
  return 0;
}

int QivoraClientDriver::play(const QPointer<CMyViewerGl>& view, int, bool) {
  frame_clock_ = mono_();
  frame_seen_ = false;
  picture_handle_ = 0;
  stopPlay();
  client_->setLastFrameTime(0);
  {
    QMutexLocker lock(&lock_);
    viewer_ = view;
  }
  return openRealtime();
}

int QivoraClientDriver::play(VideoBuffer* buffer, int, bool) {
  {
    QMutexLocker lock(&lock_);
    video_buffer_ = buffer;
  }
  return openRealtime();
}

long QivoraClientDriver::openStream(const std::function<long(char* did)>& open, const std::function<void(long)>& store,
                                    int* refused, std::vector<long>* early_events) {
  Routing& r = routing();
  QByteArray did = local8(client_->getDID());
  OpenOnThisThread attempt;
  StreamOpening opening;
  {
    QMutexLocker lock(&r.handle_mutex);
    r.openings.push_back(&opening);
  }
  long handle = 0;
  {
    OpenScope scope(&attempt);
    handle = open(did.data());
  }
  *refused = handle < 1 ? static_cast<int>(attempt.refused) : -1;
  if (handle < 1) {
    handle = 0;
    qWarning("camera %s: stream not opened, error %d", did.constData(), *refused);
  }
  store(handle);
  // The handle enters the map as the open stops keeping failures, in one
  // step: each of its events is either kept here or finds this driver.
  early_events->clear();
  {
    QMutexLocker lock(&r.handle_mutex);
    r.openings.erase(std::find(r.openings.begin(), r.openings.end(), &opening));
    if (handle != 0) {
      r.handles.insert(handle, this);
      const auto own = opening.events.find(handle);
      if (own != opening.events.end()) *early_events = own->second;
    }
  }
  return handle;
}

void QivoraClientDriver::handOnEarlyEvents(long handle, const std::vector<long>& codes) {
  for (long code : codes) {
    qInfo("camera %s: stream %ld ended before it was taken, event %ld", qPrintable(client_->getDID()), handle, code);
    HandleEventCallback(handle, code, std::string());
  }
}

int QivoraClientDriver::openRealtime() {
  int refused = -1;
  std::vector<long> early_events;
  const long handle = openStream([](char* did) { return Quex_Stream_RealPlay(did, 0, nullptr); },
                                 [this](long h) {
                                   QMutexLocker lock(&lock_);
                                   realtime_handle_ = h;
                                   handles_jump_ = client_->jumpsHandled();
                                 },
                                 &refused, &early_events);
  qDebug("Quex_Stream_RealPlay:%d", static_cast<int>(handle));
  // A stream that was not opened owns no handle: nothing enters the map and
  // the session hears of the failure as the result of its play request.
  // An open the SDK refused without saying why counts as a stream error.
  if (handle == 0) return refused >= 0 ? refused : EVENT_STREAM_ERROR;
  state_ = 1;
  // As if raised now: the session handles them after the play's result.
  handOnEarlyEvents(handle, early_events);
  return 0;
}

int QivoraClientDriver::setPlayTime(int start, int offset, int end) {
  key_frame_handle_ = 0;
  frame_seen_ = false;
  picture_handle_ = 0;
  if (state_ != 1) qInfo("setPlayTime not connected");
  closeHandles(false, true);
  QByteArray did = local8(client_->getDID());
  long handle = 0;
  int refused = -1;
  std::vector<long> early_events;
  if (start != 0) {
    qDebug("camera %s: playback from %d to %d", did.constData(), start, end);
    handle = openStream([&](char* id) { return Quex_Stream_LocalVod(id, start + offset, end, 0, 1, nullptr); },
                        [this](long h) {
                          QMutexLocker lock(&lock_);
                          playback_handle_ = h;
                          handles_jump_ = client_->jumpsHandled();
                        },
                        &refused, &early_events);
    qDebug("Stream_LocalVod handle %ld", handle);
  } else {
    qDebug("camera %s: realtime play", did.constData());
    handle = openStream([](char* id) { return Quex_Stream_RealPlay(id, 0, nullptr); },
                        [this](long h) {
                          QMutexLocker lock(&lock_);
                          realtime_handle_ = h;
                          handles_jump_ = client_->jumpsHandled();
                        },
                        &refused, &early_events);
    qDebug("Stream_RealPlay handle %ld", handle);
  }
  if (handle == 0) {
    // The refusal the SDK reported during this open is this driver's, and
    // reaches its session as a stream error would.
    if (refused >= 0 && state_ == 1) Q_EMIT failed(refused);
    // A memory-card query the cloud refuses, or one that times out, opens
    // nothing and the SDK raises no event for it: without this report the
    // tile would wait for pictures of a stream that does not exist. An open
    // the SDK refused without saying why counts as a stream error.
    Q_EMIT openFailed(refused >= 0 ? refused : EVENT_STREAM_ERROR);
    return 0;
  }
  if (client_->getIsSound()) cur_sound_handle_ = handle;
  handOnEarlyEvents(handle, early_events);
  return 0;
}

int QivoraClientDriver::setVideoPlayBackSpeed(int speed) {
  long handle = playbackHandle();
  if (handle < 1) return 0;
  bool ok = Quex_Stream_SetSpeed(handle, static_cast<PLAYBACK_SPEED>(speed));
  qDebug("Quex_Stream_SetSpeed iPlayBackSpeed %d rtn %d", speed, ok ? 1 : 0);
  return 0;
}

void QivoraClientDriver::applySpeedAfterKeyFrame(long handle, int speed) {
  if (handle < 1 || handle != playbackHandle()) return;  // the stream has changed meanwhile
  bool ok = Quex_Stream_SetSpeed(handle, static_cast<PLAYBACK_SPEED>(speed));
  qDebug("Stream_SetSpeed handle %ld rtn %d", handle, ok ? 1 : 0);
}

int QivoraClientDriver::thingSet(const char* key, int value) {
  QJsonObject params{{QString::fromLatin1(key), value}};
  QByteArray text = QJsonDocument(params).toJson(QJsonDocument::Compact);
  QByteArray did = local8(client_->getDID());
  std::vector<char> reply(sessiontunables::kThingReplyBytes, 0);
  bool ok = Quex_Stream_ThingSetProperty(did.data(), text.data(), reply.data(),
                                         sessiontunables::kThingReplyBytes - 1);
  return ok ? 1 : 0;
}

int QivoraClientDriver::setVideoQuality(int quality) {
  int ok = thingSet("StreamVideoQuality", quality);
  qDebug("setVideoQuality quality %d rtn %d", quality, ok);
  return 0;
}

int QivoraClientDriver::wakeUp() {
  int ok = thingSet("SleepStatus", 1);
  qDebug("Thing Set Property rtn %d", ok);
  // Only a request that reached the platform counts as a wake-up.
  return ok ? 0 : 1;
}

int QivoraClientDriver::getSleepStatus() {
  QByteArray did = local8(client_->getDID());
  std::vector<char> reply(sessiontunables::kThingReplyBytes, 0);
  if (!Quex_Stream_ThingGetProperty(did.data(), reply.data(), sessiontunables::kThingReplyBytes - 1)) return 0;
  const ThingPropertyReply r = ThingPropertyReply::parse(QByteArray(reply.data(), static_cast<int>(reply.size())));
  if (r.sleepStatus == 0) Q_EMIT client_->sleepStatus_changed(0);
  if (r.hasQuality) Q_EMIT client_->solution_changed(r.quality);
  return 0;
}

void QivoraClientDriver::controlMotor(int direction) {
  QJsonObject args{{"ActionType", direction}, {"Step", 1}};
  QByteArray text = QJsonDocument(args).toJson(QJsonDocument::Compact);
  QByteArray did = local8(client_->getDID());
  std::vector<char> reply(sessiontunables::kThingReplyBytes, 0);
  char identifier[] = "PTZActionControl";
  bool ok = Quex_Stream_ThingService(did.data(), identifier, text.data(), reply.data(),
                                     sessiontunables::kThingReplyBytes - 1);
  qDebug("controlMotor %d", ok ? 1 : 0);
}

int QivoraClientDriver::startRDT() {
  if (rdt_thread_) {
    qWarning("camera %s:rdt already started", qPrintable(client_->getDID()));
    return 4;
  }
  rdt_thread_ = new RDTUpdatethread(client_->getDID());
  connect(rdt_thread_, &RDTUpdatethread::timeLineReady, this, &DeviceClientDriver::timeLineReady);
  rdt_thread_->start(QThread::InheritPriority);
  return 0;
}

void QivoraClientDriver::stopRDT() {
  if (!rdt_thread_) return;
  rdt_thread_->stop();
  delete rdt_thread_;  // waits for a pass under way, which ends at its next query
  rdt_thread_ = nullptr;
}

int QivoraClientDriver::playAudio() {
  cur_sound_handle_ = activeHandle();
  return 0;
}

int QivoraClientDriver::stopAudio() {
  cur_sound_handle_ = -1;
  qDebug("stopAudio %d", 0);
  return 0;
}

void QivoraClientDriver::getCurrentVideoFrameAsync(QString file) {
  QMutexLocker lock(&lock_);
  snapshot_path_ = file;
  snapshot_pending_ = true;
}

int QivoraClientDriver::startConvMp4(char* path) {
  long handle = activeHandle();
  bool ok = handle > 0 && Quex_Stream_StartConvMp4(handle, path);
  qInfo("startConvMp4 %d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

int QivoraClientDriver::stopConvMp4() {
  long handle = activeHandle();
  bool ok = handle > 0 && Quex_Stream_StopConvMp4(handle);
  qInfo("stopConvMp4 %d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

void QivoraClientDriver::showImage() {
  if (!(frame_seen_ && key_frame_handle_ != 0)) return;
  frame_seen_ = false;
  CMyViewerGl* view = nullptr;
  long handle = 0;
  {
    QMutexLocker lock(&lock_);
    view = viewer_;
    handle = activeHandleLocked();
  }
  if (view && handle >= 1) view->showImage(handle);
  int n = render_count_++;
  if (n % sessiontunables::kRenderGrabEvery == 0 && view && view->isGetBuffer())
    Q_EMIT client_->playRender_changed(view->grab());
}

void QivoraClientDriver::getPlayInfo() {
  const qint64 now = mono_();
  if (now - static_cast<qint64>(client_->getLastFrameTime()) <= sessiontunables::kPlayInfoIntervalMs) return;
  const bool playback = client_->getStartTime() != 0;
  const long handle = activeHandle();
  const QByteArray did = client_->getDID().toLocal8Bit();
  long record_ms = 0;
  int title = -1;
  if (client_->isRecord()) {
    if (handle > 0) {
      record_ms = Quex_Stream_GetCurMp4Duration(handle);
    } else {
      qWarning(playback ? "%s is playback record but handle %ld is null" : "%s is real record but handle %ld is null",
               did.constData(), handle);
    }
    title = static_cast<int>(record_ms / 1000);
  }
  client_->vx_upDateTime(title);

  FrameInfo info;
  if (!playback) {
    // Live pictures are of the present moment: the wall clock's date and
    // time (the monotonic clock above only paces these reports).
    info.timestamp = static_cast<int>(QDateTime::currentSecsSinceEpoch());
  } else {
    long position = 0;
    long pb = playbackHandle();
    if (pb > 0)
      position = Quex_Stream_GetCurrentDuration(pb);
    else
      qWarning("%s is playback record but handle %ld is null", did.constData(), pb);
    info.timestamp = static_cast<int>(position / 1000) + client_->getStartTime() + client_->getOffsetTime();
  }
  const qint64 last = frame_clock_;
  const qint64 elapsed = last < 0 ? 0 : mono_() - last;
  info.buffering = elapsed > sessiontunables::kBufferingMs;
  info.timedOut = elapsed > sessiontunables::kTimedOutMs;
  if (info.timedOut) qWarning("camera %s BUFFER EMPTY FOR MOMENTS", did.constData());
  if (handle > 0) {
    _STREAM_PLAY_INFO play_info{0, 0};
    Quex_Stream_GetPlayInfo(handle, &play_info);
    info.netSpeed = play_info.bitRate / 8;
  } else {
    qWarning(playback ? "%s is handle_playback playinfo but handle %ld is null" : "%s is real playinfo but handle %ld is null",
             did.constData(), handle);
  }
  info.isPlayback = playback;
  info.recordSeconds = static_cast<int>(record_ms / 1000);
  Q_EMIT client_->playInfo_changed(info);
  client_->setLastFrameTime(static_cast<quint64>(now));
}

// ---------------------------------------------------------------------------
// Routed callbacks

bool QivoraClientDriver::HandleDisplayCallBack(long handle, unsigned char* data, long, long width, long height,
                                               long timestamp) {
  QString snapshot;
  bool take_snapshot = false;
  long playback = 0;
  int jump = 0;
  {
    QMutexLocker lock(&lock_);
    if (handle != activeHandleLocked()) return true;
    playback = playback_handle_;
    jump = handles_jump_;
    if (snapshot_pending_) {
      take_snapshot = true;
      snapshot = snapshot_path_;
      snapshot_pending_ = false;
      snapshot_path_.clear();
    }
  }
  // A paused handle re-sends its last picture every 40 ms with time stamp 0:
  // the view already shows it, so it is not drawn again. The first picture of
  // a handle is always news, whatever its time stamp.
  const bool resent = picture_handle_.exchange(handle) == handle && timestamp == 0;
  if (!resent) frame_seen_ = true;
  // A decoded picture implies a key frame, also when its event came before
  // the handle was entered in the map; then the session reports it from here,
  // or the tile would never show the stream. Each stream's first picture is
  // reported with the switch that opened it: a replaced stream's picture
  // given while its close joins it (it is still the active one then) is
  // reported with its own switch, which the tile drops, and leaves the new
  // stream's first picture its own report.
  if (key_frame_handle_.exchange(handle) != handle) {
    Q_EMIT client_->recvFirstKeyFrame(jump);
    if (handle == playback) Q_EMIT client_->reapplySpeed_s(handle);
  }
  if (take_snapshot) {
    QByteArray path = snapshot.toLocal8Bit();
    bool ok = Quex_Stream_ConvertToJPG(data, static_cast<int>(width), static_cast<int>(height), path.constData());
    Q_EMIT client_->signalGetCurrentVideoFrameFinish(ok ? 0 : 1, snapshot);
  }
  frame_clock_ = mono_();
  // The news goes to the GUI thread at once, not at the tile's next frame
  // tick: a picture given between two ticks (ticks 25 ms apart, pictures 20 ms
  // apart at double speed) would be replaced by the next before any pass drew
  // it. One call is queued at a time and takes the newest picture; it is
  // queued after the first key frame's report, which the tile handles first.
  if (!resent && !show_queued_.exchange(true))
    QMetaObject::invokeMethod(this, [this] { showQueued(); }, Qt::QueuedConnection);
  return true;
}

void QivoraClientDriver::showQueued() {
  show_queued_ = false;  // a picture given from now on queues the next call
  showImage();
}

bool QivoraClientDriver::HandleEventCallback(long handle, long code, std::string text) {
  if (code == EVENT_MQTT_MESSAGE) return HandleMqttMsg(text);
  long realtime = 0, playback = 0;
  int jump = 0;
  {
    QMutexLocker lock(&lock_);
    realtime = realtime_handle_;
    playback = playback_handle_;
    jump = handles_jump_;
  }
  if (handle != realtime && handle != playback) {
    qDebug("HandleEventCallback hls handle %ld nEventType %ld", handle, code);
    Q_EMIT client_->eventHlsCallBack(handle, code);
    return true;
  }
  switch (code) {
    case EVENT_DISCONNECT:
    case EVENT_STREAM_ERROR:
    case EVENT_DEC_ERROR_FOR_MOMENT:
    case EVENT_AUTH_ERROR:
    case EVENT_NEED_REOPEN:
      // Numbered with the switch that opened the stream, as read with its
      // handle: a report still on its way when a newer switch replaced the
      // stream is told apart from one of the newer stream.
      if (state_ == 1) Q_EMIT streamFailed(static_cast<int>(code), jump);
      break;
    case EVENT_RECV_FIRST_KEY_FRAME:
      key_frame_handle_ = handle;
      Q_EMIT client_->recvFirstKeyFrame(jump);
      // The speed call waits for the SDK's own lock: it is made on the
      // session's worker, never inside this callback.
      if (handle == playback) Q_EMIT client_->reapplySpeed_s(handle);
      break;
    case EVENT_VOD_COMPLETE:
      qWarning("RET_CODE_ERR_PLAYBACK_2_REALBACK");
      Q_EMIT failed(static_cast<int>(code));
      break;
    default:
      break;
  }
  return true;
}

bool QivoraClientDriver::HandleMqttMsg(std::string text) {
  qDebug("HandleMqttMsg %s", text.c_str());
  const DevicePropertyMessage m = DevicePropertyMessage::parse(QByteArray::fromStdString(text), client_->getDID());
  switch (m.kind) {
    case DevicePropertyMessage::SleepStatus:
      qDebug("SLEEP %d", m.value);
      Q_EMIT client_->sleepStatus_changed(m.value);
      break;
    case DevicePropertyMessage::VideoQuality:
      Q_EMIT client_->solution_changed(m.value);
      break;
    case DevicePropertyMessage::PtzAtLimit:
      Q_EMIT client_->showPTZTip();
      break;
    case DevicePropertyMessage::Nothing:
      break;
  }
  return true;
}

bool QivoraClientDriver::HandlePCMCallBack(long handle, long type, unsigned char* data, int length, long) {
  if (type == 2) {
    if (!data || length < static_cast<int>(3 * sizeof(int))) return true;
    int header[3];
    std::memcpy(header, data, sizeof(header));
    qDebug() << "audio header, bit_per_sec=" << header[0] << ", sample_per_sec=" << header[1];
    audio_format_[0] = header[2];
    audio_format_[1] = header[0];
    audio_format_[2] = header[1];
    return true;
  }
  std::lock_guard<std::mutex> lock(audio_mutex_);
  if (!audio_player_) return true;
  _AudioFormatInfo format{audio_format_[0], audio_format_[1], audio_format_[2]};
  return audio_player_->SendAudioFrame(handle, reinterpret_cast<char*>(data), length, &format);
}
