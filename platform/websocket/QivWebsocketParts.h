// The parts of the websocket client that read what a server sends, apart
// from the connection: putting a message together from the pieces the
// library hands over, and following a redirect.
#pragma once

#include <cstddef>
#include <string>

#include "QivWebsocket.h"

namespace qws_parts {

// One incoming message being put together.
struct Reassembly {
  std::string data;
  bool binary = false;
  bool drop = false;  // it outgrew qws_tun::kMaxMessageBytes: delivered as dropped
};

// Adds a piece: `first` when it begins a message (whose frame type is
// `binary`), `last` when it ends it. True when a message is complete; the
// caller delivers it (or reports it dropped) and then calls Reset.
bool AddPiece(Reassembly* r, const char* in, size_t len, bool first, bool binary, bool last);
void Reset(Reassembly* r);

// Where a refused upgrade's Location header (len bytes, no NUL needed) leads
// from `current`: a path stays on the same host and scheme, http(s) becomes
// ws(s). False when the text is not a websocket address or would lead from
// wss to ws.
bool RedirectTarget(const qws_url& current, const char* location, size_t len, qws_url* next);

}  // namespace qws_parts
