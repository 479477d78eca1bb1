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

#include <string>

// The STUN server a peer-to-peer connection uses: a dotted IPv4 address
// (four decimal parts, the first and last 1..255, the middle two 0..255) as
// it is; anything else is a host name, resolved to its first IPv4 address
// (empty when that fails).
std::string GetStunServerIp(const std::string& host);
// The first IPv4 address of a host name as text, or empty (also when the
// system's look-up takes longer than stream_tun::StunLookupMs()).
std::string ParseDomainName(const std::string& host);
// 0 when the decimal value of text is from minimum to 255, else -1.
int checkIpRange(const std::string& text, int minimum);
// "host:port?key=..." into its parts: 0, or -1 without ":" or "?key=" after it.
int ParseStun(const std::string& address, std::string* host, int* port, std::string* key);
// The text after the first "session=": 0, or -1 without one.
int ParseSignal(const std::string& address, std::string* session);
// An address as it may be logged: its query (keys, tokens) is cut off.
std::string RedactAddress(const std::string& address);
