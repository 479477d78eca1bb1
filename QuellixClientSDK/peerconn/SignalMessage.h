// Reading and writing the signalling JSON texts of the transport.
#pragma once

#include <cjson/cJSON.h>

#include <map>
#include <string>

// The "params" members the transport reads from camera messages.
struct SignalParams {
  std::string messageType;
  std::string sessionId;
  bool has_sessionId = false;
  std::string sdp;
  bool has_sdp = false;
  std::string sdpMid;
  bool has_sdpMid = false;
  int sdpMLineIndex = 0;
  bool has_sdpMLineIndex = false;
  std::string candidate;
  bool has_candidate = false;
};

// False when params is not an object or has no string "messageType".
bool ReadSignalParams(const cJSON* params, SignalParams* out);

// The "params" object of a signalling text (detached, caller deletes), or
// null when the text does not parse or has none.
cJSON* TakeSignalParams(const char* json);

// The envelope that sendMessage turns into an outgoing message.
struct _ConductMsgInfo {
  long user = 0;
  int type = 0;  // 0 signalling, 1 report
  std::string sessionId;
  std::string version;
  std::map<std::string, std::string> extra;
  int code = 0;  // written only when greater than 0
};

// Compact text of the envelope around params (params is consumed).
std::string BuildEnvelope(const _ConductMsgInfo& info, cJSON* params);

// Command texts sent to the camera inside STUN messages: start (streamType
// -1 leaves the member out), stop, stop peer.
std::string BuildCommand(const char* messageType, const std::string& sessionId, int streamType = -1);
