// The relay client's commands: the one command encoder, the commands the
// client sends, and the handling of what the relay sends (commands, control
// and data messages).
#include "LibRtmp/rtmp.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp_amf.h"
#include "LibRtmp/rtmp_internal.h"

namespace {

// Pastes the argument into both the constant's name and its text, so a word that starts with an
// underscore gets two: SAVC(_result) defines av__result with the text "_result".
#define SAVC(x) const AVal av_##x = RTMP_AVC(#x)
// Makes a view, not a copy: the AVal is valid only while the text lives, and its length ends at
// the first zero byte. The text argument is evaluated twice, so pass no expression with side
// effects.
#define STR2AVAL(av, str) \
  do {                    \
    (av).av_val = (char*)(str); \
    (av).av_len = (int)strlen(str); \
  } while (0)

SAVC(app);
SAVC(connect);
SAVC(flashVer);
SAVC(swfUrl);
SAVC(pageUrl);
SAVC(tcUrl);
SAVC(fpad);
SAVC(capabilities);
SAVC(audioCodecs);
SAVC(videoCodecs);
SAVC(videoFunction);
SAVC(objectEncoding);
SAVC(secureTokenResponse);
SAVC(type);
SAVC(nonprivate);
SAVC(createStream);
SAVC(deleteStream);
SAVC(play);
SAVC(pause);
SAVC(seek);
SAVC(publish);
SAVC(live);
SAVC(releaseStream);
SAVC(FCPublish);
SAVC(FCUnpublish);
SAVC(FCSubscribe);
SAVC(onBWDone);
SAVC(onFCSubscribe);
SAVC(onFCUnsubscribe);
SAVC(_checkbw);
SAVC(_onbwcheck);
SAVC(_onbwdone);
SAVC(_result);
SAVC(_error);
SAVC(close);
SAVC(ping);
SAVC(pong);
SAVC(onStatus);
SAVC(code);
SAVC(level);
SAVC(description);
SAVC(status);
SAVC(playlist_ready);
SAVC(set_playlist);
const AVal av_desc = RTMP_AVC("desc");
// These codes contain dots, which cannot stand in an identifier, so SAVC cannot produce them and
// they are spelled out.
const AVal av_NetStream_Failed = RTMP_AVC("NetStream.Failed");
const AVal av_NetStream_Play_Failed = RTMP_AVC("NetStream.Play.Failed");
const AVal av_NetStream_Play_StreamNotFound = RTMP_AVC("NetStream.Play.StreamNotFound");
const AVal av_NetConnection_Connect_InvalidApp = RTMP_AVC("NetConnection.Connect.InvalidApp");
const AVal av_NetStream_Play_Start = RTMP_AVC("NetStream.Play.Start");
const AVal av_NetStream_Play_Complete = RTMP_AVC("NetStream.Play.Complete");
const AVal av_NetStream_Play_Stop = RTMP_AVC("NetStream.Play.Stop");
const AVal av_NetStream_Seek_Notify = RTMP_AVC("NetStream.Seek.Notify");
const AVal av_NetStream_Pause_Notify = RTMP_AVC("NetStream.Pause.Notify");
const AVal av_NetStream_Play_PublishNotify = RTMP_AVC("NetStream.Play.PublishNotify");
const AVal av_NetStream_Play_UnpublishNotify = RTMP_AVC("NetStream.Play.UnpublishNotify");
const AVal av_NetStream_Publish_Start = RTMP_AVC("NetStream.Publish.Start");
const AVal av_NetStream_Authenticate_UsherToken = RTMP_AVC("NetStream.Authenticate.UsherToken");

}  // namespace

namespace rtmp_internal {

bool WholeInt(double v, int* out) {
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined. NaN fails both comparisons and is refused by the negated test.
  if (!(v >= (double)INT_MIN && v <= (double)INT_MAX)) return false;
  int i = (int)v;
  // Refuses fractions: 4.0 yields 4, while 4.5 becomes 4, compares unequal and leaves *out
  // untouched.
  if ((double)i != v) return false;
  *out = i;
  return true;
}

// ------------------------------------------------------------ the encoder

CommandWriter::CommandWriter(int capacity, int channel, int headerType, int streamId) {
  // The capacity counts from the start of buf_, so it includes the headroom in front of the body.
  // What the command itself can use is the capacity less RTMP_MAX_BODY_HEADROOM.
  if (capacity > (int)sizeof(buf_)) capacity = (int)sizeof(buf_);
  end_ = buf_ + capacity;
  InitLocalPacket(&packet_, buf_, channel, headerType, RTMP_PACKET_TYPE_INVOKE, streamId);
  enc_ = packet_.m_body;
}

// A null enc_ means that something did not fit. It stays null through all later calls, so a chain
// of appends needs no checks between them and Send alone reports the failure.
CommandWriter& CommandWriter::Marker(char marker) {
  if (enc_ && enc_ < end_) {
    *enc_++ = marker;
  } else {
    enc_ = nullptr;
  }
  return *this;
}

// Begins a command with its name, transaction id and a null where the command object would be. The
// first real argument is therefore the fourth value, which is why HandleInvoke looks for arguments
// at index 3.
CommandWriter& CommandWriter::Invoke(const AVal& name, double txn) { return String(name).Number(txn).Marker(AMF_NULL); }

CommandWriter& CommandWriter::String(const AVal& v) {
  if (enc_) enc_ = AMF_EncodeString(enc_, end_, &v);
  return *this;
}

CommandWriter& CommandWriter::Number(double v) {
  if (enc_) enc_ = AMF_EncodeNumber(enc_, end_, v);
  return *this;
}

CommandWriter& CommandWriter::Boolean(int v) {
  if (enc_) enc_ = AMF_EncodeBoolean(enc_, end_, v);
  return *this;
}

CommandWriter& CommandWriter::EcmaArrayStart(int count) {
  // Five bytes are the type marker plus the 32-bit count. Checking them together avoids leaving a
  // marker without its count.
  if (enc_ && enc_ + 5 <= end_) {
    *enc_++ = AMF_ECMA_ARRAY;
    enc_ = AMF_EncodeInt32(enc_, end_, count);
  } else {
    enc_ = nullptr;
  }
  return *this;
}

CommandWriter& CommandWriter::Named(const AVal& name, const AVal& v) {
  if (enc_) enc_ = AMF_EncodeNamedString(enc_, end_, &name, &v);
  return *this;
}

CommandWriter& CommandWriter::Named(const AVal& name, double v) {
  if (enc_) enc_ = AMF_EncodeNamedNumber(enc_, end_, &name, v);
  return *this;
}

CommandWriter& CommandWriter::NamedBoolean(const AVal& name, int v) {
  if (enc_) enc_ = AMF_EncodeNamedBoolean(enc_, end_, &name, v);
  return *this;
}

CommandWriter& CommandWriter::Property(AMFObjectProperty* p) {
  if (enc_) enc_ = AMFProp_Encode(p, enc_, end_);
  return *this;
}

CommandWriter& CommandWriter::ObjectEnd() {
  enc_ = EncodeObjectEnd(enc_, end_);
  return *this;
}

// Leaves the information object open so that the caller can add more members. The caller must
// finish it with ObjectEnd before Send.
CommandWriter& CommandWriter::OnStatus(double txn, const AVal& code, const AVal& description) {
  return Invoke(av_onStatus, txn).ObjectStart().Named(av_level, av_status).Named(av_code, code).Named(
      av_description, description);
}

int CommandWriter::Send(RTMP* r, int queue) {
  if (!enc_) return 0;  // did not fit: nothing is sent
  // The body size is known only now, from how far the encoder got. RTMP_SendPacket writes the
  // chunk header into the headroom before the body, so the command is not copied again.
  packet_.m_nBodySize = (uint32_t)(enc_ - packet_.m_body);
  return RTMP_SendPacket(r, &packet_, queue);
}

// Closes an object or ECMA array; null when it did not fit.
char* EncodeObjectEnd(char* enc, char* pend) {
  // An object ends with an empty name (two zero length bytes) and the end marker, three bytes in
  // all. A null position is passed on, so an earlier failure is kept.
  if (!enc || enc + 3 > pend) return nullptr;
  *enc++ = 0;
  *enc++ = 0;
  *enc++ = AMF_OBJECT_END;
  return enc;
}

// The returned pointer refers into the link itself, so it is good only while the link's paths stay
// unchanged. An empty playpath falls back to playpath0.
const AVal* PlayPath(RTMP* r) { return r->Link.playpath.av_len ? &r->Link.playpath : &r->Link.playpath0; }

// ------------------------------------------------------------ commands

// A command whose only argument is an optional string.
int SendSimpleInvoke(RTMP* r, const AVal* name, int channel, int headerType, bool queue, const AVal* str) {
  // Held from taking the transaction number until the bytes are written, so numbers are unique and
  // go out in order. RTMP_SendPacket takes the same lock again, so it has to be reentrant.
  SendLock lock(r);
  CommandWriter c(1024, channel, headerType, 0);
  c.Invoke(*name, ++r->m_numInvokes);
  if (str) c.String(*str);
  // With queue set, RTMP_SendPacket keeps the name and number among the pending calls, and a later
  // _result can be matched to it. Without it a _result for this command is only logged as
  // unmatched.
  return c.Send(r, queue);
}

int SendReleaseStream(RTMP* r) {
  return SendSimpleInvoke(r, &av_releaseStream, 0x03, RTMP_PACKET_SIZE_MEDIUM, false, PlayPath(r));
}

int SendFCPublish(RTMP* r, bool un) {
  return SendSimpleInvoke(r, un ? &av_FCUnpublish : &av_FCPublish, 0x03, RTMP_PACKET_SIZE_MEDIUM, false, PlayPath(r));
}

int SendPublish(RTMP* r) {
  SendLock lock(r);
  // Publish travels on the media stream, so the id from the createStream result must be stored
  // before this is called.
  CommandWriter c(1024, 0x04, RTMP_PACKET_SIZE_LARGE, LoadStreamId(r));
  return c.Invoke(av_publish, ++r->m_numInvokes).String(*PlayPath(r)).String(av_live).Send(r, TRUE);
}

int SendChunkSize(RTMP* r) {
  return SendControlInt32(r, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_CHUNK_SIZE, r->m_outChunkSize);
}

int SendConnectPacket(RTMP* r, RTMPPacket* cp) {
  // A packet supplied by the caller replaces the whole connect command. It is still queued,
  // because HandleInvoke continues the set-up only when the _result matches a pending "connect".
  if (cp) return RTMP_SendPacket(r, cp, TRUE);
  SendLock lock(r);
  CommandWriter c(rtmp_tune::kCommandBufSize, 0x03, RTMP_PACKET_SIZE_LARGE, 0);
  bool publishing = (r->Link.protocol & RTMP_FEATURE_WRITE) != 0;
  // Invoke is not used here because connect carries a real object where Invoke would write a null.
  c.String(av_connect).Number(++r->m_numInvokes).ObjectStart().Named(av_app, r->Link.app);
  if (publishing) c.Named(av_type, av_nonprivate);
  if (r->Link.flashVer.av_len) c.Named(av_flashVer, r->Link.flashVer);
  if (r->Link.swfUrl.av_len) c.Named(av_swfUrl, r->Link.swfUrl);
  if (r->Link.tcUrl.av_len) c.Named(av_tcUrl, r->Link.tcUrl);
  if (!publishing) {
    c.NamedBoolean(av_fpad, FALSE)
        .Named(av_capabilities, 15.0)
        .Named(av_audioCodecs, r->m_fAudioCodecs)
        .Named(av_videoCodecs, r->m_fVideoCodecs)
        .Named(av_videoFunction, 1.0);
    if (r->Link.pageUrl.av_len) c.Named(av_pageUrl, r->Link.pageUrl);
  }
  if (r->m_fEncoding != 0.0 || r->m_bSendEncoding) c.Named(av_objectEncoding, r->m_fEncoding);
  c.ObjectEnd();
  // The authentication values and the extras follow the closed object as separate arguments, so
  // they must come after ObjectEnd.
  if (r->Link.lFlags & RTMP_LF_AUTH) c.Boolean(r->Link.lFlags & RTMP_LF_AUTH).String(r->Link.auth);
  // Stops at the first extra that does not fit. Send then refuses the whole command, so a
  // shortened connect never goes out.
  for (int i = 0; c.Fits() && i < r->Link.extras.o_num; ++i) c.Property(&r->Link.extras.o_props[i]);
  return c.Send(r, TRUE);
}

// The stream id comes as an argument instead of from the connection, so the message can name a
// stream whose id the connection no longer holds. The message itself goes out on stream 0.
int SendDeleteStreamFor(RTMP* r, int streamId) {
  SendLock lock(r);
  CommandWriter c(256, 0x03, RTMP_PACKET_SIZE_MEDIUM, 0);
  return c.Invoke(av_deleteStream, ++r->m_numInvokes).Number(streamId).Send(r, FALSE);
}

}  // namespace rtmp_internal

using namespace rtmp_internal;

namespace {

int SendCheckBW(RTMP* r) { return SendSimpleInvoke(r, &av__checkbw, 0x03, RTMP_PACKET_SIZE_LARGE, true, nullptr); }

// Answers a call from the relay, so the number is the one the relay sent and m_numInvokes is not
// advanced. No reply is expected, and nothing is added to the pending calls.
int SendReplyNoQueue(RTMP* r, const AVal* name, double txn, bool withNumber, double number, const AVal* str) {
  SendLock lock(r);
  CommandWriter c(1024, 0x03, RTMP_PACKET_SIZE_MEDIUM, 0);
  c.Invoke(*name, txn);
  if (withNumber) c.Number(number);
  if (str) c.String(*str);
  return c.Send(r, FALSE);
}

int SendPlaylist(RTMP* r) {
  SendLock lock(r);
  const AVal zero = RTMP_AVC("0");
  CommandWriter c(1024, 0x03, RTMP_PACKET_SIZE_LARGE, LoadStreamId(r));
  // The transaction number is fixed at 0 rather than counted, so the pending entry is removed by
  // name when playlist_ready arrives.
  return c.Invoke(av_set_playlist, 0).EcmaArrayStart(1).Named(zero, *PlayPath(r)).ObjectEnd().Send(r, TRUE);
}

// ---------------------------------------------------------------- helpers

// Last absolute time stamp of the media chunk stream (0 when none); callable
// from any thread.
uint32_t MediaChannelStamp(RTMP* r) {
  StateLock lock(r);  // the table's size and place
  // A value of 0 means that no media has come yet. RTMP_ReadPacket turns first-byte ids 0 and 1
  // into ids from 64 up, so slot 0 is never stamped and the result is then 0.
  int ch = __atomic_load_n(&r->m_mediaChannel, __ATOMIC_ACQUIRE);
  return (ch >= 0 && ch < r->m_channelsAllocatedIn && r->m_channelTimestamp)
             ? (uint32_t)__atomic_load_n(&r->m_channelTimestamp[ch], __ATOMIC_ACQUIRE)
             : 0;
}

// A view of decoded text (valid while the text lives).
AVal AsAVal(const std::string& text) {
  AVal v = {const_cast<char*>(text.data()), (int)text.size()};
  return v;
}

void ToText(const AVal& v, char* out, size_t cap) {
  size_t n = v.av_len > 0 ? (size_t)v.av_len : 0;
  // Longer text is cut to leave room for the terminating zero. The capacity must be at least 1, or
  // cap - 1 would wrap around.
  if (n >= cap) n = cap - 1;
  if (n) memcpy(out, v.av_val, n);
  out[n] = 0;
}

// XXTEA (corrected block TEA) decryption in place; n words, 128-bit key.
void XxteaDecrypt(uint32_t* v, int n, const uint32_t* k) {
  const uint32_t delta = 0x9E3779B9;
  // The cipher mixes each word with its neighbours, so it needs at least two words; shorter input
  // is left unchanged.
  if (n < 2) return;
  // Short blocks get more rounds: 2 words give 6 + 26 = 32, and 256 words give 6 + 0 = 6. The sum
  // starts at its final encryption value and counts down to zero.
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = rounds * delta;
  uint32_t y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    int p;
    // Words are undone from last to first, the reverse of encryption. At each step y is the
    // following word, already decrypted, and z the preceding one, still encrypted; word 0 wraps
    // round to the last word.
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    }
    z = v[n - 1];
    y = v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    sum -= delta;
  }
}

// The secureToken answer: hexadecimal text decrypted with the link's token.
void AnswerSecureToken(RTMP* r, const AVal& hex) {
  // At least 16 digits give the two words that the cipher needs, and 2048 digits bound the
  // allocation to 256 words.
  if (hex.av_len < 16 || hex.av_len > 2048) return;
  int nbytes = hex.av_len / 2;
  // Only whole words are decrypted. For example, 22 digits are 11 bytes and give 2 words, so the
  // last 6 digits are ignored.
  int nwords = nbytes / 4;
  if (nwords < 2) return;
  auto* words = static_cast<uint32_t*>(calloc(nwords + 1, sizeof(uint32_t)));
  if (!words) return;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (int i = 0; i < nwords * 4; ++i) {
    uint32_t b = (uint32_t)(hexval(hex.av_val[2 * i]) << 4 | hexval(hex.av_val[2 * i + 1]));
    // Bytes are packed with the lowest first whatever the machine's byte order: the digits
    // 01020304 become the word 0x04030201. The key and the output below use the same order.
    words[i / 4] |= b << (8 * (i % 4));
  }
  uint32_t key[4] = {0, 0, 0, 0};
  // Only the first 16 bytes of the token enter the key; a shorter token leaves the remaining key
  // bytes zero.
  for (int i = 0; i < 16 && i < r->Link.token.av_len; ++i)
    key[i / 4] |= (uint32_t)(uint8_t)r->Link.token.av_val[i] << (8 * (i % 4));
  XxteaDecrypt(words, nwords, key);
  char* out = static_cast<char*>(calloc(nwords * 4 + 1, 1));
  if (out) {
    for (int i = 0; i < nwords * 4; ++i) out[i] = (char)(words[i / 4] >> (8 * (i % 4)));
    AVal answer;
    // The extra zeroed byte terminates the text. The answer's length comes from strlen, so zero
    // padding at the end of the decrypted block is not sent.
    STR2AVAL(answer, out);
    SendReplyNoQueue(r, &av_secureTokenResponse, 0.0, false, 0, &answer);
    free(out);
  }
  free(words);
}

// ------------------------------------------------------------ handling

int HandleMetadata(RTMP* r, char* body, unsigned int len) {
  if (len < 1) return FALSE;
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(body, len, &values)) {
    RTMP_Log(RTMP_LOGERROR, "%s, error decoding meta data packet", __FUNCTION__);
    return FALSE;
  }
  if (values.empty() || values[0].asString() != "onMetaData") return FALSE;
  const rtmp_amf::Value* duration = rtmp_amf::FindFirst(values, "duration");
  if (duration && duration->type == rtmp_amf::kNumber) {
    // Read by the application's threads (RTMP_GetDuration) while this one writes.
    double d = duration->number;
    __atomic_store(&r->m_fDuration, &d, __ATOMIC_RELEASE);
  }
  // The bits follow the type flags of an FLV file header, 1 for video and 4 for audio. They are
  // only added, so later metadata cannot take a kind away.
  if (rtmp_amf::FindPrefix(values, "video")) r->m_read.dataType |= 1;
  if (rtmp_amf::FindPrefix(values, "audio")) r->m_read.dataType |= 4;
  return TRUE;
}

void HandleCtrl(RTMP* r, const RTMPPacket* packet) {
  if (!packet->m_body || packet->m_nBodySize < 2) return;
  // The pause stamp and the link's flags are shared with senders and a
  // close on other threads.
  SendLock lock(r);
  short nType = (short)AMF_DecodeInt16(packet->m_body);
  // A control message is a 16-bit event type followed by a 32-bit value. A two-byte message has no
  // value, and the events below then do nothing.
  bool hasValue = packet->m_nBodySize >= 6;
  unsigned int value = hasValue ? AMF_DecodeInt32(packet->m_body + 2) : 0;
  switch (nType) {
    case 0:
    case 2:
    case 4:
    case 32:
      if (hasValue) RTMP_Log(RTMP_LOGDEBUG, "%s, stream event %d %u", __FUNCTION__, nType, value);
      break;
    case 1:
      // Second step of the pause exchange started by event 31: state 1 (pause sent) becomes 2
      // (stream ended), and the next event 31 then sends the resume.
      if (hasValue && Pausing(r) == 1) SetPausing(r, 2);
      break;
    case 6:
      // A ping request is answered with event 7 carrying the same value, so the relay can match
      // the two.
      if (hasValue) RTMP_SendCtrl(r, 0x07, value, 0);
      break;
    case 26:
      RTMP_Log(RTMP_LOGERROR, "%s: Ignoring SWFVerification request, no CRYPTO support!", __FUNCTION__);
      break;
    case 31:
      if (!hasValue || !(r->Link.lFlags & RTMP_LF_BUFX)) break;
      // The first event 31 saves the media position and sends a pause (state 1). One that finds
      // state 2 resumes from that saved position and enters state 3. In states 1 and 3 the event
      // changes nothing.
      if (!Pausing(r)) {
        r->m_pauseStamp = MediaChannelStamp(r);
        RTMP_SendPause(r, TRUE, (int)r->m_pauseStamp);
        SetPausing(r, 1);
      } else if (Pausing(r) == 2) {
        RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
        SetPausing(r, 3);
      }
      break;
    default:
      break;
  }
}

// Removes the pending call with this number and gives its name to the caller, who must free it.
// The name is null when the number is not whole or nothing is pending under it.
void TakeMethod(RTMP* r, double txn, AVal* method) {
  method->av_val = nullptr;
  method->av_len = 0;
  int id;
  if (!WholeInt(txn, &id)) return;
  for (int i = 0; i < r->m_numCalls; ++i) {
    if (r->m_methodCalls[i].num == id) {
      *method = r->m_methodCalls[i].name;
      RTMP_DropRequest(r, i, FALSE);
      return;
    }
  }
}

// Removes only the first match, which is the oldest because calls are appended and removal keeps
// their order. It serves calls confirmed by another message instead of a _result with their
// number.
void DropMethodByName(RTMP* r, const AVal* name) {
  for (int i = 0; i < r->m_numCalls; ++i) {
    if (AVMATCH(&r->m_methodCalls[i].name, name)) {
      RTMP_DropRequest(r, i, TRUE);
      return;
    }
  }
}

// Returns 1 only when the relay has ended the stream, which RTMP_ClientPacket passes on as 2.
// Every other outcome returns 0, including undecodable input and a close caused by an error.
int HandleInvoke(RTMP* r, const char* body, unsigned int nBodySize) {
  // The pending-call list and the transaction counter are shared with the
  // senders on other threads.
  SendLock lock(r);
  if (nBodySize < 1 || body[0] != 0x02) {
    RTMP_Log(RTMP_LOGWARNING, "%s, Sanity failed. no string method in invoke packet", __FUNCTION__);
    return 0;
  }
  std::vector<rtmp_amf::Value> values;
  if (!rtmp_amf::DecodeAll(body, nBodySize, &values)) {
    RTMP_Log(RTMP_LOGERROR, "%s, error decoding invoke packet", __FUNCTION__);
    return 0;
  }
  // Stands in for arguments the relay left out, so short commands need no length checks. It is
  // static because references to it are handed out.
  static const rtmp_amf::Value kNone;
  auto arg = [&values](size_t i) -> const rtmp_amf::Value& { return i < values.size() ? values[i] : kNone; };
  int ret = 0;
  // This view points into values, which must not change while the name is still being compared
  // below.
  AVal method = AsAVal(arg(0).asString());
  double txn = arg(1).asNumber();

  if (AVMATCH(&method, &av__result)) {
    AVal methodInvoked;
    TakeMethod(r, txn, &methodInvoked);
    if (!methodInvoked.av_val) {
      RTMP_Log(RTMP_LOGDEBUG, "%s, received result id %f without matching request", __FUNCTION__, txn);
    } else if (AVMATCH(&methodInvoked, &av_connect)) {
      // In private mode the connect result triggers none of the commands below, createStream
      // included.
      if (!r->m_privateMode) {
        if (r->Link.token.av_len) {
          const rtmp_amf::Value* token = rtmp_amf::FindFirst(values, "secureToken");
          if (token && token->type == rtmp_amf::kString) AnswerSecureToken(r, AsAVal(token->text));
        }
        if (r->Link.protocol & RTMP_FEATURE_WRITE) {
          // The new size takes effect for sending at once. The announcement has a four-byte body
          // and fits in one chunk, and the held send lock keeps larger messages from going out
          // before it.
          r->m_outChunkSize = 1360;
          SendChunkSize(r);
          SendReleaseStream(r);
          SendFCPublish(r, false);
        } else {
          RTMP_SendServerBW(r);
          RTMP_SendCtrl(r, 3, 0, 300);
        }
        // Set-up continues when this call's own _result arrives: the createStream branch below
        // stores the stream id and then starts publishing or playing.
        RTMP_SendCreateStream(r);
        if (r->Link.usherToken.av_len)
          SendSimpleInvoke(r, &av_NetStream_Authenticate_UsherToken, 0x03, RTMP_PACKET_SIZE_MEDIUM, false,
                           &r->Link.usherToken);
        if (r->Link.subscribepath.av_len)
          SendSimpleInvoke(r, &av_FCSubscribe, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, &r->Link.subscribepath);
        else if (r->Link.lFlags & RTMP_LF_LIVE)
          SendSimpleInvoke(r, &av_FCSubscribe, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, PlayPath(r));
      }
    } else if (AVMATCH(&methodInvoked, &av_createStream)) {
      int id;
      if (!WholeInt(arg(3).asNumber(), &id) || id < 0) {
        RTMP_Log(RTMP_LOGERROR, "%s, invalid stream id in createStream result", __FUNCTION__);
        // This early return skips the common free at the end of the branch, so the name taken from
        // the pending list is released here.
        free(methodInvoked.av_val);
        RTMP_Close(r);
        return 0;
      }
      // Must come before the commands below, since SendPublish, SendPlaylist and RTMP_SendPlay
      // read the stored id for their message headers.
      StoreStreamId(r, id);
      if (r->Link.protocol & RTMP_FEATURE_WRITE) {
        SendPublish(r);
      } else {
        if (r->Link.lFlags & RTMP_LF_PLST) SendPlaylist(r);
        RTMP_SendPlay(r);
        RTMP_SendCtrl(r, 3, (unsigned int)id, (unsigned int)r->m_nBufferMS);
      }
    } else if (AVMATCH(&methodInvoked, &av_play) || AVMATCH(&methodInvoked, &av_publish)) {
      SetPlaying(r, true);
    }
    free(methodInvoked.av_val);
  } else if (AVMATCH(&method, &av_onBWDone)) {
    // The counter rises with each _onbwcheck answered, so no new check is requested once the relay
    // has begun one.
    if (!r->m_nBWCheckCounter) SendCheckBW(r);
  } else if (AVMATCH(&method, &av_onFCSubscribe)) {
    // nothing to do
  } else if (AVMATCH(&method, &av_onFCUnsubscribe)) {
    RTMP_Close(r);
    ret = 1;
  } else if (AVMATCH(&method, &av_ping)) {
    SendReplyNoQueue(r, &av_pong, txn, false, 0, nullptr);
  } else if (AVMATCH(&method, &av__onbwcheck)) {
    // Sends the count before this call and then raises it, so successive replies carry 0, 1, 2 if
    // it starts at 0.
    SendReplyNoQueue(r, &av__result, txn, true, r->m_nBWCheckCounter++, nullptr);
  } else if (AVMATCH(&method, &av__onbwdone)) {
    DropMethodByName(r, &av__checkbw);
  } else if (AVMATCH(&method, &av__error)) {
    RTMP_Log(RTMP_LOGERROR, "rtmp server sent error");
  } else if (AVMATCH(&method, &av_close)) {
    RTMP_Log(RTMP_LOGERROR, "rtmp server requested close");
    RTMP_Close(r);
  } else if (AVMATCH(&method, &av_onStatus)) {
    const rtmp_amf::Value* codeValue = arg(3).member("code");
    AVal code = AsAVal(codeValue ? codeValue->asString() : kNone.asString());
    char codeText[256];
    ToText(code, codeText, sizeof(codeText));
    RTMP_Log(RTMP_LOGDEBUG, "%s, onStatus: %s", __FUNCTION__, codeText);
    if (AVMATCH(&code, &av_NetStream_Failed) || AVMATCH(&code, &av_NetStream_Play_Failed) ||
        AVMATCH(&code, &av_NetStream_Play_StreamNotFound) || AVMATCH(&code, &av_NetConnection_Connect_InvalidApp)) {
      StoreStreamId(r, -1);
      RTMP_Close(r);
      RTMP_Log(RTMP_LOGERROR, "Closing connection: %s", codeText);
    } else if (AVMATCH(&code, &av_NetStream_Play_Start) || AVMATCH(&code, &av_NetStream_Play_PublishNotify)) {
      SetPlaying(r, true);
      // The status has confirmed the play request, so its pending entry is dropped here and does
      // not stay in the list waiting for a _result.
      DropMethodByName(r, &av_play);
    } else if (AVMATCH(&code, &av_NetStream_Publish_Start)) {
      SetPlaying(r, true);
      DropMethodByName(r, &av_publish);
    } else if (AVMATCH(&code, &av_NetStream_Play_Complete) || AVMATCH(&code, &av_NetStream_Play_Stop) ||
               AVMATCH(&code, &av_NetStream_Play_UnpublishNotify)) {
      RTMP_Close(r);
      ret = 1;
    } else if (AVMATCH(&code, &av_NetStream_Seek_Notify)) {
      // Ends the seek that RTMP_SendSeek marked with this flag.
      ClearReadFlags(r, RTMP_READ_SEEKING);
    } else if (AVMATCH(&code, &av_NetStream_Pause_Notify)) {
      // Only a pause still open in state 1 or 2 is resumed. In state 0 or 3 the notice is ignored,
      // so a pause made through RTMP_Pause, which leaves the state alone, is not undone here.
      if (Pausing(r) == 1 || Pausing(r) == 2) {
        RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
        SetPausing(r, 3);
      }
    }
  } else if (AVMATCH(&method, &av_playlist_ready)) {
    DropMethodByName(r, &av_set_playlist);
  }
  return ret;
}

}  // namespace

// With freeit false the name's memory passes to whoever copied the pointer beforehand, as
// TakeMethod does. No lock is taken here; the callers in HandleInvoke already hold the send lock
// that guards the list.
void RTMP_DropRequest(RTMP* r, int i, int freeit) {
  if (i < 0 || i >= r->m_numCalls) return;
  if (freeit) free(r->m_methodCalls[i].name.av_val);
  r->m_numCalls--;
  if (i < r->m_numCalls) {
    // Closes the gap and keeps the order. Dropping index 1 of 3 leaves a count of 2 and moves one
    // entry from slot 2 to slot 1; slot 2 is then cleared so that no second pointer to a name
    // remains.
    memmove(r->m_methodCalls + i, r->m_methodCalls + i + 1, sizeof(RTMP_METHOD) * (size_t)(r->m_numCalls - i));
  }
  r->m_methodCalls[r->m_numCalls].name.av_val = nullptr;
  r->m_methodCalls[r->m_numCalls].name.av_len = 0;
  r->m_methodCalls[r->m_numCalls].num = 0;
}

// Returns 0 for a message fully handled here, 1 for one the caller should take as media, and 2
// when a command ended the stream. The body is never freed here.
int RTMP_ClientPacket(RTMP* r, RTMPPacket* packet) {
  ReaderScope reading(r);
  int bHasMediaPacket = 0;
  // A missing body counts as size 0, so the length checks below also guard against a null pointer.
  uint32_t size = packet->m_body ? packet->m_nBodySize : 0;
  char* body = packet->m_body;
  switch (packet->m_packetType) {
    case RTMP_PACKET_TYPE_CHUNK_SIZE:
      if (size >= 4) {
        // The top bit is masked off, so 0x80000001 is taken as 1 and the result is never negative.
        // Zero is ignored because a chunk must carry at least one byte.
        int v = (int)(AMF_DecodeInt32(body) & 0x7fffffff);
        if (v >= 1) {
          r->m_inChunkSize = v;
          RTMP_Log(RTMP_LOGDEBUG, "%s, received: chunk size change to %d", __FUNCTION__, v);
        } else {
          RTMP_Log(RTMP_LOGWARNING, "%s, ignoring chunk size %d", __FUNCTION__, v);
        }
      }
      break;
    case RTMP_PACKET_TYPE_BYTES_READ_REPORT:
      RTMP_Log(RTMP_LOGDEBUG, "%s, received: bytes read report", __FUNCTION__);
      break;
    case RTMP_PACKET_TYPE_CONTROL:
      HandleCtrl(r, packet);
      break;
    case RTMP_PACKET_TYPE_SERVER_BW:
      if (size >= 4) r->m_nServerBW = (int)AMF_DecodeInt32(body);
      break;
    case RTMP_PACKET_TYPE_CLIENT_BW:
      if (size >= 4) {
        // ReadN reports received bytes once more than a tenth of this value has come in since the
        // last report: with 2500000, after more than 250000 bytes.
        r->m_nClientBW = (int)AMF_DecodeInt32(body);
        r->m_nClientBW2 = size > 4 ? (uint8_t)body[4] : 0xff;
      }
      break;
    case RTMP_PACKET_TYPE_AUDIO:
    case RTMP_PACKET_TYPE_VIDEO:
    case RTMP_PACKET_TYPE_RELAY_AUDIO:
      // The first chunk stream to carry media is remembered and not replaced here by later ones.
      // MediaChannelStamp takes pause positions from it.
      if (!__atomic_load_n(&r->m_mediaChannel, __ATOMIC_ACQUIRE))
        __atomic_store_n(&r->m_mediaChannel, packet->m_nChannel, __ATOMIC_RELEASE);
      // The media position stands still while a pause is under way.
      if (!Pausing(r)) r->m_mediaStamp = packet->m_nTimeStamp;
      bHasMediaPacket = 1;
      break;
    case RTMP_PACKET_TYPE_FLEX_STREAM_SEND:
    case RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT:
    case RTMP_PACKET_TYPE_SHARED_OBJECT:
      RTMP_Log(RTMP_LOGDEBUG, "%s, ignored packet type 0x%02x", __FUNCTION__, packet->m_packetType);
      break;
    case RTMP_PACKET_TYPE_FLEX_MESSAGE:
      // A Flex message has one extra byte in front of an otherwise ordinary command, so decoding
      // starts after it.
      if (size >= 1 && HandleInvoke(r, body + 1, size - 1) == 1) bHasMediaPacket = 2;
      break;
    case RTMP_PACKET_TYPE_INFO:
      if (size && HandleMetadata(r, body, size)) bHasMediaPacket = 1;
      break;
    case RTMP_PACKET_TYPE_INVOKE:
      if (size && HandleInvoke(r, body, size) == 1) bHasMediaPacket = 2;
      break;
    case RTMP_PACKET_TYPE_FLASH_VIDEO: {
      uint32_t pos = 0;
      uint32_t nTimeStamp = packet->m_nTimeStamp;
      // The body is a run of FLV tags: an 11-byte header, the data and a 4-byte trailing size.
      // With 20 data bytes the first tag takes 35 bytes, so the next one starts at offset 35.
      while (pos + 11 < size) {
        uint32_t dataSize = AMF_DecodeInt24(body + pos + 1);
        nTimeStamp = AMF_DecodeInt24(body + pos + 4);
        // The stamp is stored as its low 24 bits followed by the high byte: bytes 00 00 10 01 give
        // 0x01000010.
        nTimeStamp |= (uint32_t)(uint8_t)body[pos + 7] << 24;
        // The sum is made in 64 bits so that it cannot wrap. A tag that runs past the body ends
        // the walk, but the message is still returned as media.
        if ((uint64_t)pos + 11 + dataSize + 4 > size) {
          RTMP_Log(RTMP_LOGERROR, "Stream corrupt?!");
          break;
        }
        if (body[pos] == 0x12) {
          HandleMetadata(r, body + pos + 11, dataSize);
        } else if (body[pos] == 8 || body[pos] == 9) {
          if (!Pausing(r)) r->m_mediaStamp = nTimeStamp;
        }
        pos += 11 + dataSize + 4;
      }
      if (!__atomic_load_n(&r->m_mediaChannel, __ATOMIC_ACQUIRE))
        __atomic_store_n(&r->m_mediaChannel, packet->m_nChannel, __ATOMIC_RELEASE);
      bHasMediaPacket = 1;
      break;
    }
    default:
      RTMP_Log(RTMP_LOGDEBUG, "%s, unknown packet type received: 0x%02x", __FUNCTION__, packet->m_packetType);
      break;
  }
  return bHasMediaPacket;
}

int RTMP_GetNextMediaPacket(RTMP* r, RTMPPacket* packet) {
  ReaderScope reading(r);
  int bHasMediaPacket = 0;
  while (!bHasMediaPacket && RTMP_IsConnected(r) && RTMP_ReadPacket(r, packet) > 0) {
    // An unfinished message has left its body with its chunk stream, and an empty one has none, so
    // there is nothing to free before reading on.
    if (!RTMPPacket_IsReady(packet) || !packet->m_nBodySize) continue;
    bHasMediaPacket = RTMP_ClientPacket(r, packet);
    // Messages consumed here are released at once. With a nonzero result the body stays with the
    // caller, who must free or recycle it.
    if (!bHasMediaPacket) RTMPPacket_Free(packet);
  }
  return bHasMediaPacket;
}

// ------------------------------------------------------------ commands

int RTMP_SendCtrl(RTMP* r, short nType, unsigned int nObject, unsigned int nTime) {
  char pbuf[128];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_CONTROL, 0);
  // Event 3, the buffer length, carries a second 32-bit value: 2 + 4 + 4 = 10 bytes. Other events
  // take 2 + 4 = 6, and nTime is ignored for them.
  int nSize = nType == 0x03 ? 10 : 6;
  packet.m_nBodySize = (uint32_t)nSize;
  char* pend = pbuf + sizeof(pbuf);
  char* buf = AMF_EncodeInt16(packet.m_body, pend, nType);
  buf = AMF_EncodeInt32(buf, pend, (int)nObject);
  if (nSize > 6) AMF_EncodeInt32(buf, pend, (int)nTime);
  return RTMP_SendPacket(r, &packet, FALSE);
}

int RTMP_SendPlay(RTMP* r) {
  SendLock lock(r);
  double start;
  if (r->Link.lFlags & RTMP_LF_LIVE)
    start = -1000.0;
  else if (r->Link.seekTime > 0)
    start = r->Link.seekTime;
  else
    start = 0.0;
  CommandWriter c(1024, 0x08, RTMP_PACKET_SIZE_LARGE, LoadStreamId(r));
  c.Invoke(av_play, ++r->m_numInvokes).String(*PlayPath(r)).Number(start);
  // The relay is given a length, not an end position: a seekTime of 10000 and a stopTime of 30000
  // send 20000. A zero stopTime leaves the argument out.
  if (r->Link.stopTime) c.Number(r->Link.stopTime - r->Link.seekTime);
  return c.Send(r, TRUE);
}

int RTMP_SendPause(RTMP* r, int DoPause, int iTime) {
  SendLock lock(r);
  CommandWriter c(256, 0x08, RTMP_PACKET_SIZE_MEDIUM, 0);
  return c.Invoke(av_pause, ++r->m_numInvokes).Boolean(DoPause).Number((double)iTime).Send(r, TRUE);
}

int RTMP_Pause(RTMP* r, int DoPause) {
  SendLock lock(r);  // the pause stamp is shared with the reader
  // The position is saved only when pausing. A resume sends the saved one, so playback continues
  // from where the pause was made.
  if (DoPause) r->m_pauseStamp = MediaChannelStamp(r);
  return RTMP_SendPause(r, DoPause, (int)r->m_pauseStamp);
}

int RTMP_SendSeek(RTMP* r, int iTime) {
  SendLock lock(r);
  CommandWriter c(256, 0x08, RTMP_PACKET_SIZE_MEDIUM, 0);
  c.Invoke(av_seek, ++r->m_numInvokes).Number((double)iTime);
  // Marked before the command goes out, so the flag is already set when the relay's seek notice
  // comes to clear it.
  SetReadFlags(r, RTMP_READ_SEEKING);
  r->m_read.nResumeTS = 0;
  return c.Send(r, TRUE);
}

int RTMP_SendCreateStream(RTMP* r) {
  return SendSimpleInvoke(r, &av_createStream, 0x03, RTMP_PACKET_SIZE_MEDIUM, true, nullptr);
}

int RTMP_SendServerBW(RTMP* r) {
  return SendControlInt32(r, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_SERVER_BW, r->m_nServerBW);
}

int RTMP_SendClientBW(RTMP* r) {
  char pbuf[64];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, RTMP_PACKET_SIZE_LARGE, RTMP_PACKET_TYPE_CLIENT_BW, 0);
  packet.m_nBodySize = 5;
  AMF_EncodeInt32(packet.m_body, pbuf + sizeof(pbuf), r->m_nClientBW);
  packet.m_body[4] = (char)r->m_nClientBW2;
  return RTMP_SendPacket(r, &packet, FALSE);
}

// Makes the relay restart its sending by a pause and an immediate resume at the same stamp, under
// one lock so that no other command comes between. If a pause is already recorded, only the resume
// is sent.
int RTMP_ToggleStream(RTMP* r) {
  SendLock lock(r);
  if (!Pausing(r)) {
    if (RTMP_IsTimedout(r) && r->m_read.status == RTMP_READ_EOF) r->m_read.status = 0;
    if (!RTMP_SendPause(r, TRUE, (int)r->m_pauseStamp)) return FALSE;
    SetPausing(r, 1);
  }
  int res = RTMP_SendPause(r, FALSE, (int)r->m_pauseStamp);
  SetPausing(r, 3);
  return res;
}

int RTMP_SendOnStatusMessage(RTMP* r, const char* code, int length) {
  if (!code || length <= 0) return FALSE;
  SendLock lock(r);
  AVal codeVal = {const_cast<char*>(code), length};
  CommandWriter c(1024, 0x03, RTMP_PACKET_SIZE_MEDIUM, 0);
  // Although queue is set, RTMP_SendPacket recognises onStatus by name and does not keep it as
  // pending.
  return c.OnStatus(++r->m_numInvokes, codeVal, av_desc).ObjectEnd().Send(r, TRUE);
}

// ------------------------------------------------------------ properties

int RTMP_FindFirstMatchingProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p) {
  // Searches depth first in stored order: a match nested in an earlier property wins over a later
  // one at this level.
  for (int n = 0; n < obj->o_num; n++) {
    AMFObjectProperty* prop = AMF_GetProp(obj, nullptr, n);
    if (AVMATCH(&prop->p_name, name)) {
      // A shallow copy: the strings and nested objects in *p still belong to obj, so *p is valid
      // only while obj lives and must not be freed separately.
      memcpy(p, prop, sizeof(*prop));
      return TRUE;
    }
    if (prop->p_type == AMF_OBJECT || prop->p_type == AMF_ECMA_ARRAY) {
      if (RTMP_FindFirstMatchingProperty(&prop->p_vu.p_object, name, p)) return TRUE;
    }
  }
  return FALSE;
}

int RTMP_FindPrefixProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p) {
  for (int n = 0; n < obj->o_num; n++) {
    AMFObjectProperty* prop = AMF_GetProp(obj, nullptr, n);
    // The name must be longer than the prefix: "video" finds "videocodecid" but not a property
    // named just "video". The length test also keeps memcmp within the property's name.
    if (prop->p_name.av_len > name->av_len && !memcmp(prop->p_name.av_val, name->av_val, name->av_len)) {
      memcpy(p, prop, sizeof(*prop));
      return TRUE;
    }
    if (prop->p_type == AMF_OBJECT || prop->p_type == AMF_ECMA_ARRAY) {
      if (RTMP_FindPrefixProperty(&prop->p_vu.p_object, name, p)) return TRUE;
    }
  }
  return FALSE;
}

