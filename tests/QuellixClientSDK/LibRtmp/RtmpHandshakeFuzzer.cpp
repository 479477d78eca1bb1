// Feeds arbitrary bytes to the relay client as a server's answer to its
// handshake: S0, S1 and S2 of the plain handshake, or the private variant's
// hello, then a few packets of what follows.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  const bool private_mode = data[0] & 1;
  if (private_mode) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  }
  r->m_sb.sb_socket = sv[0];
  size_t off = 0;
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  while (off < n) {
    ssize_t w = send(sv[1], p + off, n - off, MSG_NOSIGNAL);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  shutdown(sv[1], SHUT_WR);
  bool ok = rtmp_internal::HandShake(r) != 0;
  if (ok && private_mode) ok = rtmp_internal::HandlePrivateHandShake(r) != 0;
  for (int i = 0; ok && i < 8 && RTMP_IsConnected(r); ++i) {
    RTMPPacket packet;
    memset(&packet, 0, sizeof(packet));
    const int rc = RTMP_ReadPacket(r, &packet);
    RTMPPacket_Free(&packet);
    if (rc <= 0) break;
  }
  RTMP_Close(r);
  RTMP_Free(r);
  close(sv[1]);
  return 0;
}
