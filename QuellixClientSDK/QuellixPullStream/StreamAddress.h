// The peer-to-peer and relay configurations of a live-address answer.
#pragma once

#include "QuellixPullStream/Quex_Stream.h"
#include "common/QuellixGetUrl/QuellixCloudDef.h"

// Clears p2p, then fills it from the answer: stream type; session from
// signalUrl (the text after a first "&" that is followed by "session=", up to
// white space, at most 127 characters; none otherwise); the whole signalUrl
// (at most 255 characters); STUN host (before the first ":", at most 255),
// port (the decimal after it) and key (after "?key=", up to white space, at
// most 31 characters) from stunUrl.
void BuildP2PConfig(const _URLInfo& info, int stream_type, _P2PConfig* p2p);
// The relay configuration of the answer: its relay address, encrypted with
// its IV and key. The pointers borrow from info.
void BuildRtmpConfig(_URLInfo& info, _RtmpConfig* rtmp);
