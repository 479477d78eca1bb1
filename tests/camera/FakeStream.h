#pragma once

// A scriptable stand-in for the SDK's stream functions, linked into test
// programs instead of the stream library. Handles count from 1 and are never
// reused; callbacks are fired from whatever thread calls fire*, and closing a
// handle waits (under the module lock) until that handle's callbacks under way
// have returned, as the SDK's close joins its threads.

#include <functional>
#include <string>
#include <vector>

#include "QuellixClientSDK/QuellixPullStream/Quex_Stream.h"

namespace fakestream {

struct Call {
  explicit Call(std::string f, std::string d = {}, long h = 0, int x = 0, int y = 0, std::string t = {})
      : fn(std::move(f)), did(std::move(d)), handle(h), a(x), b(y), text(std::move(t)) {}
  std::string fn;
  std::string did;
  long handle = 0;
  int a = 0;
  int b = 0;
  std::string text;
};

// Forgets calls and scripts (not the registered callbacks or handle numbers).
void reset();
std::vector<Call> calls();
std::vector<Call> calls(const std::string& fn);
int count(const std::string& fn);
bool isOpen(long handle);
std::vector<long> openHandles();

// Scripts; each runs on the caller's thread of the stream function.
// Runs inside RealPlay/LocalVod before the handle is returned (the module
// lock is not held while it runs).
void setOnOpen(std::function<void(long handle)> fn);
// Runs inside Close before the handle is closed, on the closing thread (no
// lock of the fake held): what the stream's threads still deliver while the
// SDK's close joins them.
void setOnClose(std::function<void(long handle)> fn);
// Runs inside ConvertToJPG (the encoding) with the file name.
void setOnConvertToJpg(std::function<void(const std::string& file)> fn);
// Result 0 from the next opens.
void setFailOpens(bool fail);
void setThingService(std::function<bool(const std::string& did, const std::string& identifier,
                                        const std::string& args, std::string& reply)>
                         fn);
void setThingSetProperty(std::function<bool(const std::string& params, std::string& reply)> fn);
void setThingGetProperty(std::function<bool(std::string& reply)> fn);
void setQueryRecordList(std::function<void(const _Stream_RecordQuery& query, _Stream_RecordList& list)> fn);
void setPlayInfo(int frame_rate, int bit_rate);
void setCurrentDuration(long ms);

// Firing callbacks as the SDK's threads do. Pictures and events of a handle
// the fake has closed are not delivered.
bool hasCallbacks();
void fireDisplay(long handle, int width = 4, int height = 4, long long timestamp = 0);
void fireEvent(long handle, long code, const std::string& text = std::string());
void fireLog(const std::string& line);

}  // namespace fakestream
