// Hands arbitrary complete message bodies to the relay client's message
// handling (commands of both command types, metadata, aggregates, control
// and protocol messages), and to the relay's onStatus encoder.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LibRtmp/iot_rtmp.h"
#include "LibRtmp/rtmp.h"

// Puts a client on one end of a socket pair, registers some pending calls, then passes the input
// to RTMP_ClientPacket as one finished message, bypassing chunk parsing. If the connection
// survives, the same bytes go through IOT_RTMP_SendMessage. The first byte selects mode and
// message type, the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  static const uint8_t kTypes[] = {1, 3, 4, 5, 6, 8, 9, 15, 16, 17, 18, 19, 20, 22, 24};
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  // Nothing reads the other end until the final drain, so the client's writes must fit in the
  // buffers.
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  r->m_sb.sb_socket = sv[0];
  if (data[0] & 0x80) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  } else {
    r->m_stream_id = 1;
    static char token[] = "fuzztoken";
    r->Link.token.av_val = token;
    r->Link.token.av_len = 9;
  }
  // Pending calls so that _result answers find something to match.
  RTMP_SendPlay(r);
  RTMP_SendCreateStream(r);
  RTMP_SendSeek(r, 0);
  {
    char buf[128];
    // RTMP_SendPacket writes the chunk header in front of the body, hence the headroom.
    char* body = buf + RTMP_MAX_BODY_HEADROOM;
    AVal connect = RTMP_AVC("connect");
    char* enc = AMF_EncodeString(body, buf + sizeof(buf), &connect);
    enc = AMF_EncodeNumber(enc, buf + sizeof(buf), 4.0);
    RTMPPacket c;
    memset(&c, 0, sizeof(c));
    c.m_nChannel = 3;
    c.m_packetType = RTMP_PACKET_TYPE_INVOKE;
    c.m_body = body;
    c.m_nBodySize = (uint32_t)(enc - body);
    RTMP_SendPacket(r, &c, 1);
    // Keeps the counter in step with the hand-numbered connect, call 4.
    r->m_numInvokes = 4;
  }

  RTMPPacket packet;
  memset(&packet, 0, sizeof(packet));
  if (RTMPPacket_Alloc(&packet, (uint32_t)(size - 1))) {
    memcpy(packet.m_body, data + 1, size - 1);
    packet.m_nBodySize = (uint32_t)(size - 1);
    packet.m_nBytesRead = packet.m_nBodySize;
    // For example 0x8C selects private mode and index 12, type 20.
    packet.m_packetType = kTypes[(data[0] & 0x7f) % sizeof(kTypes)];
    packet.m_nChannel = 5;
    RTMP_ClientPacket(r, &packet);
    RTMPPacket_Free(&packet);
  }
  // The message may have closed the connection.
  if (RTMP_IsConnected(r)) {
    IOT_RTMP_SendMessage(r, reinterpret_cast<const char*>(data + 1), (int32_t)(size - 1), data[0] & 1);
  }
  char buf[65536];
  while (recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
  RTMP_Close(r);
  RTMP_Free(r);
  close(sv[1]);
  return 0;
}
