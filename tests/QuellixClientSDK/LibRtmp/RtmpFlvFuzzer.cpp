// The relay client's FLV byte stream, both ways. First byte: bit 0 picks the
// way (0 read: the rest is what a server sends, read back as FLV; 1 write:
// the rest is an FLV stream the client turns into messages); bits 1-3 the
// size of each read or written piece, so that tags and back pointers are
// split across calls; bit 4 the private relay mode.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "LibRtmp/rtmp.h"

namespace {

void drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256u << 10)) return 0;
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  static const int kPieces[] = {1, 3, 4, 11, 15, 64, 4096, 1 << 20};
  const uint8_t mode = data[0];
  const int piece = kPieces[(mode >> 1) & 7];
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  RTMP* r = RTMP_Alloc();
  RTMP_Init(r);
  if (mode & 16) {
    RTMP_SetPrivateMode(r, 1);
    RTMP_InitPrivateConfig(r);
  }
  r->m_stream_id = 1;
  r->m_sb.sb_socket = sv[0];
  const char* p = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  if (mode & 1) {
    for (size_t off = 0; off < n;) {
      const int len = static_cast<int>(n - off < static_cast<size_t>(piece) ? n - off : static_cast<size_t>(piece));
      const int w = RTMP_Write(r, p + off, len);
      drain(sv[1]);
      if (w <= 0) break;
      if (w != len) __builtin_trap();  // whole pieces are taken or the write fails
      off += static_cast<size_t>(len);
    }
  } else {
    size_t off = 0;
    while (off < n) {
      ssize_t w = send(sv[1], p + off, n - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    shutdown(sv[1], SHUT_WR);
    std::vector<char> buf(static_cast<size_t>(piece));
    for (int i = 0; i < 65536; ++i) {
      const int got = RTMP_Read(r, buf.data(), piece);
      if (got <= 0) break;
      if (got > piece) __builtin_trap();
      drain(sv[1]);
    }
  }
  RTMP_Close(r);
  RTMP_Free(r);
  close(sv[1]);
  return 0;
}
