// Feeds arbitrary bytes to the relay client as if a server sent them: chunk
// headers of every format, extended stamps, bodies and the messages they
// make up (control, media, metadata, aggregates, commands).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LibRtmp/rtmp.h"

namespace {

void drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  uint8_t mode = data[0];
  if (mode & 1) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  } else {
    r->m_stream_id = 1;
  }
  r->m_bSendCounter = (mode & 2) ? 1 : 0;
  if (mode & 4) r->Link.lFlags |= RTMP_LF_BUFX;
  if (mode & 8) r->m_nClientBW = 64;  // acknowledgements on almost every read
  r->m_sb.sb_socket = sv[0];
  size_t off = 0;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  while (off < n) {
    ssize_t w = send(sv[1], p + off, n - off, MSG_NOSIGNAL);
    if (w <= 0) break;
    off += (size_t)w;
  }
  shutdown(sv[1], SHUT_WR);
  for (int i = 0; i < 4096 && RTMP_IsConnected(r); ++i) {
    RTMPPacket packet;
    memset(&packet, 0, sizeof(packet));
    int rc = RTMP_ReadPacket(r, &packet);
    if (rc <= 0) {
      RTMPPacket_Free(&packet);
      break;
    }
    if (RTMPPacket_IsReady(&packet)) RTMP_ClientPacket(r, &packet);
    if (mode & 16)
      RTMPPacket_Free(&packet);
    else
      RTMP_RecyclePacket(r, &packet);  // as the relay session does: the body serves the next message
    drain(sv[1]);
  }
  RTMP_Close(r);
  RTMP_Free(r);
  close(sv[1]);
  return 0;
}
