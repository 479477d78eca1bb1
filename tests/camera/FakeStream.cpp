/*
 * Fakes the stream SDK's C functions for tests: most calls are logged, and results come from
 * values and handlers a test has set beforehand. One State, reached through st() and guarded by m,
 * joins both sides: the set functions fill it, the Quex_Stream functions read it, and the fire
 * functions play the SDK's part by invoking the callbacks registered there. Handlers and callbacks
 * are copied out under the lock and run after its release, so they can take it again themselves.
 */
#include "FakeStream.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace fakestream {
namespace {

// Where both mutexes are needed, unit is taken before m; one path in the reverse order could
// deadlock against the others.
struct State {
  std::mutex m;  // the fake's bookkeeping
  std::mutex unit;  // the stream module's lock: close and speed changes take it
  std::condition_variable cv;
  std::vector<Call> calls;
  // Starts at 1 because open() returns 0 for a refused open. It only grows, so a positive number
  // below it that is missing from the open set belongs to a closed handle.
  long next_handle = 1;
  std::set<long> open;
  std::map<long, int> in_flight;
  bool fail_opens = false;
  std::function<void(long)> on_open;
  std::function<void(long)> on_close;
  std::function<void(const std::string&)> on_convert;
  std::function<bool(const std::string&, const std::string&, const std::string&, std::string&)> thing_service;
  std::function<bool(const std::string&, std::string&)> thing_set;
  std::function<bool(std::string&)> thing_get;
  std::function<void(const _Stream_RecordQuery&, _Stream_RecordList&)> record_list;
  int frame_rate = 0;
  int bit_rate = 0;
  long duration = 0;
  Stream_DisplayCallBack display = nullptr;
  Stream_EventCallBack event = nullptr;
  Stream_LOG_CallBack log = nullptr;
};

// Allocated on first use and never deleted, so a thread still calling in while the process exits
// finds live mutexes.
State& st() {
  static State* s = new State;
  return *s;
}

void record(Call c) {
  std::lock_guard<std::mutex> lock(st().m);
  st().calls.push_back(std::move(c));
}

// A refused open is still logged, with handle 0, and still runs the hook with 0. Otherwise the
// handle is in the open set before the hook runs, so the hook can already fire callbacks for it.
long open(const char* fn, char* did, int a, int b) {
  State& s = st();
  long handle = 0;
  std::function<void(long)> hook;
  {
    std::lock_guard<std::mutex> unit(s.unit);
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.fail_opens) {
      handle = s.next_handle++;
      s.open.insert(handle);
    }
    hook = s.on_open;
    s.calls.push_back(Call{fn, did ? did : "", handle, a, b, {}});
  }
  if (hook) hook(handle);
  return handle;
}

// Adds no terminator: a 10-byte reply into a 4-byte buffer gives its first 4 bytes, and a 3-byte
// reply into 8 leaves the other 5 as the caller had them.
void copyReply(const std::string& reply, char* out, int size) {
  if (!out || size <= 0) return;
  std::memcpy(out, reply.data(), std::min<size_t>(reply.size(), static_cast<size_t>(size)));
}

// Marks a callback of `handle` under way unless the handle was closed.
bool enter(long handle) {
  State& s = st();
  std::lock_guard<std::mutex> lock(s.m);
  // With next_handle at 3 and only 2 open, handle 1 is turned away, while 0 or 99 passes, so
  // callbacks can be delivered for numbers open() never gave out.
  if (handle >= 1 && handle < s.next_handle && !s.open.count(handle)) return false;
  ++s.in_flight[handle];
  return true;
}

void leave(long handle) {
  State& s = st();
  std::lock_guard<std::mutex> lock(s.m);
  if (--s.in_flight[handle] == 0) s.cv.notify_all();
}

}  // namespace

// Open handles, the numbering and the three registered SDK callbacks survive a reset. Handle
// numbers therefore do not repeat across tests, and code that registers its callbacks once keeps
// receiving them.
void reset() {
  State& s = st();
  std::lock_guard<std::mutex> lock(s.m);
  s.calls.clear();
  s.fail_opens = false;
  s.on_open = nullptr;
  s.on_close = nullptr;
  s.on_convert = nullptr;
  s.thing_service = nullptr;
  s.thing_set = nullptr;
  s.thing_get = nullptr;
  s.record_list = nullptr;
  s.frame_rate = s.bit_rate = 0;
  s.duration = 0;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().calls;
}

std::vector<Call> calls(const std::string& fn) {
  std::vector<Call> out;
  for (const Call& c : calls())
    if (c.fn == fn) out.push_back(c);
  return out;
}

int count(const std::string& fn) { return static_cast<int>(calls(fn).size()); }

bool isOpen(long handle) {
  std::lock_guard<std::mutex> lock(st().m);
  return st().open.count(handle) > 0;
}

std::vector<long> openHandles() {
  std::lock_guard<std::mutex> lock(st().m);
  return std::vector<long>(st().open.begin(), st().open.end());
}

void setOnOpen(std::function<void(long)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().on_open = std::move(fn);
}

void setOnClose(std::function<void(long)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().on_close = std::move(fn);
}

void setOnConvertToJpg(std::function<void(const std::string& file)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().on_convert = std::move(fn);
}

void setFailOpens(bool fail) {
  std::lock_guard<std::mutex> lock(st().m);
  st().fail_opens = fail;
}

void setThingService(
    std::function<bool(const std::string&, const std::string&, const std::string&, std::string&)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().thing_service = std::move(fn);
}

void setThingSetProperty(std::function<bool(const std::string&, std::string&)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().thing_set = std::move(fn);
}

void setThingGetProperty(std::function<bool(std::string&)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().thing_get = std::move(fn);
}

void setQueryRecordList(std::function<void(const _Stream_RecordQuery&, _Stream_RecordList&)> fn) {
  std::lock_guard<std::mutex> lock(st().m);
  st().record_list = std::move(fn);
}

void setPlayInfo(int frame_rate, int bit_rate) {
  std::lock_guard<std::mutex> lock(st().m);
  st().frame_rate = frame_rate;
  st().bit_rate = bit_rate;
}

void setCurrentDuration(long ms) {
  std::lock_guard<std::mutex> lock(st().m);
  st().duration = ms;
}

bool hasCallbacks() {
  std::lock_guard<std::mutex> lock(st().m);
  return st().display && st().event && st().log;
}

void fireDisplay(long handle, int width, int height, long long timestamp) {
  Stream_DisplayCallBack cb;
  {
    std::lock_guard<std::mutex> lock(st().m);
    cb = st().display;
  }
  // Once enter() succeeds, leave() has to follow, or Close() of this handle waits forever. For the
  // same reason the callback must not close its own handle: its count drops only after it returns.
  if (!cb || !enter(handle)) return;
  // Three bytes for every two pixels: 640 by 480 gives 460800. The buffer is gone when this
  // function returns, so a receiver that needs the picture later has to copy it.
  std::vector<unsigned char> picture(static_cast<size_t>(width * height * 3 / 2), 128);
  cb(handle, picture.data(), static_cast<long>(picture.size()), width, height, timestamp, 0);
  leave(handle);
}

void fireEvent(long handle, long code, const std::string& text) {
  Stream_EventCallBack cb;
  {
    std::lock_guard<std::mutex> lock(st().m);
    cb = st().event;
  }
  if (!cb || !enter(handle)) return;
  std::string copy = text;
  cb(handle, code, copy.data(), static_cast<int>(copy.size()), 0);
  leave(handle);
}

// A log line belongs to no handle, so enter() is not involved and Close() does not wait for it.
void fireLog(const std::string& line) {
  Stream_LOG_CallBack cb;
  {
    std::lock_guard<std::mutex> lock(st().m);
    cb = st().log;
  }
  std::string copy = line;
  if (cb) cb(copy.data(), static_cast<int>(copy.size()), 0);
}

}  // namespace fakestream

using namespace fakestream;

extern "C" {

bool Quex_Stream_SetDisplayCallBack(Stream_DisplayCallBack proc, long long) {
  std::lock_guard<std::mutex> lock(st().m);
  st().display = proc;
  st().calls.push_back(Call{"SetDisplayCallBack"});
  return true;
}

bool Quex_Stream_SetEventCallBack(Stream_EventCallBack proc, long long) {
  std::lock_guard<std::mutex> lock(st().m);
  st().event = proc;
  st().calls.push_back(Call{"SetEventCallBack"});
  return true;
}

bool Quex_Stream_SetLogCallback(Stream_LOG_CallBack proc, long long) {
  std::lock_guard<std::mutex> lock(st().m);
  st().log = proc;
  st().calls.push_back(Call{"SetLogCallback"});
  return true;
}

long Quex_Stream_RealPlay(char* iot_id, int stream_type, void*) { return open("RealPlay", iot_id, stream_type, 0); }

long Quex_Stream_LocalVod(char* iot_id, int begin, int end, int seek, int rec_type, void*) {
  long h = open("LocalVod", iot_id, begin, end);
  (void)seek;
  (void)rec_type;
  return h;
}

bool Quex_Stream_Close(long port) {
  State& s = st();
  std::function<void(long)> hook;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (port >= 1 && s.open.count(port)) hook = s.on_close;
  }
  // Runs with no lock held and the handle still open, so a test can act just before the close
  // takes effect, for example by firing a callback.
  if (hook) hook(port);
  std::lock_guard<std::mutex> unit(s.unit);
  std::unique_lock<std::mutex> lock(s.m);
  s.calls.push_back(Call{"Close", "", port});
  if (port < 1) return true;
  // Erasing comes before the wait so that enter() refuses new callbacks and the count can only
  // fall. The wait releases m, which leave() needs, but keeps unit: opens and speed changes on
  // other threads block until the last callback returns, and a callback that itself makes such a
  // call would hang the close.
  bool found = s.open.erase(port) > 0;
  // Like the SDK joining the stream's threads: wait for callbacks under way.
  s.cv.wait(lock, [&] { return s.in_flight[port] == 0; });
  return found;
}

bool Quex_Stream_SetSpeed(long port, PLAYBACK_SPEED speed) {
  std::lock_guard<std::mutex> unit(st().unit);
  std::lock_guard<std::mutex> lock(st().m);
  st().calls.push_back(Call{"SetSpeed", "", port, static_cast<int>(speed)});
  return st().open.count(port) > 0;
}

bool Quex_Stream_GetPlayInfo(long port, _STREAM_PLAY_INFO* info) {
  std::lock_guard<std::mutex> lock(st().m);
  st().calls.push_back(Call{"GetPlayInfo", "", port});
  if (!st().open.count(port)) return false;
  info->frameRate = st().frame_rate;
  info->bitRate = st().bit_rate;
  return true;
}

long Quex_Stream_GetCurrentDuration(long port) {
  std::lock_guard<std::mutex> lock(st().m);
  return st().open.count(port) ? st().duration : 0;
}

long Quex_Stream_GetCurMp4Duration(long port) {
  std::lock_guard<std::mutex> lock(st().m);
  return st().open.count(port) ? 4500 : 0;
}

// record() and isOpen() each lock m, which is not recursive, so it must not be held here.
bool Quex_Stream_StartConvMp4(long port, const char* file_name) {
  record(Call{"StartConvMp4", "", port, 0, 0, file_name ? file_name : ""});
  return isOpen(port);
}

bool Quex_Stream_StopConvMp4(long port) {
  record(Call{"StopConvMp4", "", port});
  return isOpen(port);
}

bool Quex_Stream_ConvertToJPG(unsigned char*, int width, int height, const char* file_name) {
  record(Call{"ConvertToJPG", "", 0, width, height, file_name ? file_name : ""});
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(st().m);
    hook = st().on_convert;
  }
  if (hook) hook(file_name ? file_name : "");
  // The name alone decides the result and no file is written: "/tmp/unwritable/a.jpg" fails,
  // "/tmp/a.jpg" succeeds.
  return file_name && std::strstr(file_name, "unwritable") == nullptr;
}

bool Quex_Stream_ThingSetProperty(char* iot_id, char* params, char* response, int length) {
  record(Call{"ThingSetProperty", iot_id, 0, length, 0, params});
  std::function<bool(const std::string&, std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(st().m);
    fn = st().thing_set;
  }
  std::string reply;
  // Without a handler the call fails. On failure the response buffer stays untouched, even if the
  // handler filled in a reply.
  bool ok = fn ? fn(params, reply) : false;
  if (ok) copyReply(reply, response, length);
  return ok;
}

bool Quex_Stream_ThingGetProperty(char* iot_id, char* response, int length) {
  record(Call{"ThingGetProperty", iot_id, 0, length});
  std::function<bool(std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(st().m);
    fn = st().thing_get;
  }
  std::string reply;
  bool ok = fn ? fn(reply) : false;
  if (ok) copyReply(reply, response, length);
  return ok;
}

bool Quex_Stream_ThingService(char* iot_id, char* identifier, char* params, char* response, int length) {
  // Identifier and parameters share one logged string: "Query" with "{}" becomes "Query {}".
  record(Call{"ThingService", iot_id, 0, length, 0, std::string(identifier) + " " + params});
  std::function<bool(const std::string&, const std::string&, const std::string&, std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(st().m);
    fn = st().thing_service;
  }
  std::string reply;
  bool ok = fn ? fn(iot_id, identifier, params, reply) : false;
  if (ok) copyReply(reply, response, length);
  return ok;
}

void Quex_Stream_QueryRecordList(char* iot_id, _Stream_RecordQuery* query, _Stream_RecordList* list) {
  record(Call{"QueryRecordList", iot_id, 0, query->start_time, query->end_time});
  std::function<void(const _Stream_RecordQuery&, _Stream_RecordList&)> fn;
  {
    std::lock_guard<std::mutex> lock(st().m);
    fn = st().record_list;
  }
  // Zeroed before the handler runs, so one that leaves total alone reports no records.
  list->total = 0;
  if (fn)
    fn(*query, *list);
  else
    list->out_code = 400;
}

unsigned char* Quex_Stream_LockAndGetBuffer(long, int* width, int* height) {
  *width = 0;
  *height = 0;
  return nullptr;
}

bool Quex_Stream_ReleaseBuffer(long) { return true; }

}  // extern "C"
