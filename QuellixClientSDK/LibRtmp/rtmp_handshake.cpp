// The relay client's handshakes: the plain one, and the private hello
// whose server half is read only by RTMP_ConnectStream.
#include "LibRtmp/rtmp.h"

#include <arpa/inet.h>
#include <string.h>

#include <random>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp_internal.h"

namespace rtmp_internal {

// The 32-bit uptime goes out in network byte order, which is how ReadServerHello decodes the
// server's one with AMF_DecodeInt32.
void FillHello(char* c0c1, char version) {
  c0c1[0] = version;
  uint32_t uptime = htonl(RTMP_GetTime());
  memcpy(c0c1 + 1, &uptime, 4);
  memset(c0c1 + 5, 0, 4);
  std::random_device rd;
  std::mt19937 gen(rd());
  // Filler starts at 9 because the version takes 1 byte, the uptime 4 and the zeros 4; the last
  // index written is kHandshakeSize.
  for (int i = 9; i < rtmp_tune::kHandshakeSize + 1; ++i) c0c1[i] = (char)(gen() % 256);
}

// Reads the server's S0 and S1 (into s1); `who` names the caller in the log.
int ReadServerHello(RTMP* r, char version, char* s1, const char* who) {
  char s0;
  if (ReadN(r, &s0, 1) != 1) return FALSE;
  // Another version is only logged, and the handshake goes on with S1.
  if (s0 != version)
    RTMP_Log(RTMP_LOGWARNING, "%s: Type mismatch: client sent %d, server answered %d", who, (int)version, (int)s0);
  if (ReadN(r, s1, rtmp_tune::kHandshakeSize) != rtmp_tune::kHandshakeSize) return FALSE;
  RTMP_Log(RTMP_LOGDEBUG, "%s: Server Uptime : %d", who, (int)AMF_DecodeInt32(s1));
  RTMP_Log(RTMP_LOGDEBUG, "%s: FMS Version   : %d.%d.%d.%d", who, s1[4], s1[5], s1[6], s1[7]);
  return TRUE;
}

// Nothing is sent back here; S1 is read so that the next read starts just behind it.
int HandlePrivateHandShake(RTMP* r) {
  char s1[rtmp_tune::kHandshakeSize];
  return ReadServerHello(r, 0x04, s1, __FUNCTION__);
}

int HandShake(RTMP* r) {
  char c0c1[rtmp_tune::kHandshakeSize + 1];
  // Private mode ends once the hello is written, without waiting for S0 and S1.
  if (r->m_privateMode) {
    FillHello(c0c1, 0x04);
    return WriteN(r, c0c1, sizeof(c0c1));
  }
  FillHello(c0c1, 0x03);
  if (!WriteN(r, c0c1, sizeof(c0c1))) return FALSE;
  char s1[rtmp_tune::kHandshakeSize];
  if (!ReadServerHello(r, 0x03, s1, __FUNCTION__)) return FALSE;
  // C2 is S1 sent back unchanged.
  if (!WriteN(r, s1, sizeof(s1))) return FALSE;
  char s2[rtmp_tune::kHandshakeSize];
  if (ReadN(r, s2, sizeof(s2)) != (int)sizeof(s2)) return FALSE;
  // S2 should repeat C1, which starts after the version byte, hence the + 1. A difference is only
  // logged.
  if (memcmp(s2, c0c1 + 1, sizeof(s2)) != 0)
    RTMP_Log(RTMP_LOGWARNING, "%s, client signature does not match!", __FUNCTION__);
  return TRUE;
}

}  // namespace rtmp_internal
