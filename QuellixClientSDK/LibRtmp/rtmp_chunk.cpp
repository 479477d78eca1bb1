// The chunk stream of the relay client: socket reads and writes, the
// incoming and outgoing per-chunk-stream tables, and messages cut into
// chunks and put together again.
#include "LibRtmp/rtmp.h"

#include <arpa/inet.h>
#include <endian.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp_internal.h"
#include "common/LockCheck.h"

using namespace rtmp_internal;

namespace {

// onStatus messages to the relay are never answered: they are not kept
// among the pending calls.
const AVal av_onStatus = RTMP_AVC("onStatus");

const int kPacketSize[] = {12, 8, 4, 1};

// Bodies of unfinished incoming messages (receive thread only).
bool MayHold(const RTMP* r, uint32_t size) {
  return r->m_heldStreamsIn < rtmp_tune::kMaxHeldStreamsIn && r->m_heldBytesIn + size <= rtmp_tune::kMaxHeldBytesIn;
}
void Hold(RTMP* r, uint32_t size) {
  r->m_heldStreamsIn++;
  r->m_heldBytesIn += size;
}
void ReleaseHeld(RTMP* r, uint32_t size) {
  r->m_heldStreamsIn--;
  r->m_heldBytesIn -= size;
}

// A body allocated here keeps its capacity in the first bytes of its
// headroom; a chunk header written in front of the body takes at most
// RTMP_MAX_HEADER_SIZE bytes right before it.
static_assert(RTMP_MAX_BODY_HEADROOM >= RTMP_MAX_HEADER_SIZE + (int)sizeof(uint32_t), "no room for the capacity");

uint32_t BodyCapacity(const RTMPPacket* p) {
  uint32_t cap;
  memcpy(&cap, p->m_body - RTMP_MAX_BODY_HEADROOM, sizeof cap);
  return cap;
}

// Makes room for `need` bytes of the body being read: its capacity at least
// doubles, but never past the size the header announced.
bool GrowBody(RTMPPacket* p, uint32_t need) {
  uint32_t cap = BodyCapacity(p);
  if (cap >= need) return true;
  uint64_t grown = (uint64_t)cap * 2;
  if (grown > p->m_nBodySize) grown = p->m_nBodySize;
  if (grown < need) grown = need;
  char* old = p->m_body - RTMP_MAX_BODY_HEADROOM;
  char* ptr = static_cast<char*>(realloc(old, (size_t)grown + RTMP_MAX_BODY_HEADROOM));
  if (!ptr) return false;
  uint32_t c = (uint32_t)grown;
  memcpy(ptr, &c, sizeof c);
  p->m_body = ptr + RTMP_MAX_BODY_HEADROOM;
  return true;
}

bool GrowTables(RTMP* r, int channel, bool in) {
  int need = channel + rtmp_tune::kChannelGrowth;
  if (in) {
    if (channel < r->m_channelsAllocatedIn) return true;
    StateLock lock(r);  // other threads read the time stamps (pause)
    auto* vec = static_cast<RTMPPacket**>(realloc(r->m_vecChannelsIn, sizeof(RTMPPacket*) * need));
    if (vec) r->m_vecChannelsIn = vec;
    auto* ts = static_cast<int*>(realloc(r->m_channelTimestamp, sizeof(int) * need));
    if (ts) r->m_channelTimestamp = ts;
    auto* ext = static_cast<uint8_t*>(realloc(r->m_extTsIn, need));
    if (ext) r->m_extTsIn = ext;
    if (!vec || !ts || !ext) {
      rtmp_internal::FreeInTables(r);
      return false;
    }
    int old = r->m_channelsAllocatedIn;
    memset(vec + old, 0, sizeof(RTMPPacket*) * (need - old));
    memset(ts + old, 0, sizeof(int) * (need - old));
    memset(ext + old, 0, need - old);
    r->m_channelsAllocatedIn = need;
    return true;
  }
  if (channel < r->m_channelsAllocatedOut) return true;
  auto* vec = static_cast<RTMPPacket**>(realloc(r->m_vecChannelsOut, sizeof(RTMPPacket*) * need));
  if (!vec) {
    RTMP_MutexLock(r->m_mutux);
    rtmp_internal::FreeOutTable(r);
    RTMP_MutexUnlock(r->m_mutux);
    return false;
  }
  memset(vec + r->m_channelsAllocatedOut, 0, sizeof(RTMPPacket*) * (need - r->m_channelsAllocatedOut));
  r->m_vecChannelsOut = vec;
  r->m_channelsAllocatedOut = need;
  return true;
}

}  // namespace

namespace rtmp_internal {

// ------------------------------------------------------------ socket I/O

// While connecting, waits until the socket is ready for `events` within the
// connect deadline (a peer that trickles bytes cannot stretch it); false
// when the deadline passed first. Outside connecting: true at once.
bool WaitWithinDeadline(RTMP* r, short events) {
  if (!LoadInt(&r->m_connecting)) return true;
  int64_t deadline = ConnectDeadline(r);
  if (!deadline) return true;
  for (;;) {
    int64_t left = deadline - MonoMs();
    if (left <= 0) return false;
    struct pollfd pfd = {SocketOf(r), events, 0};
    // A write waits with the connection's send locks held: they only keep
    // its writers in turn, and the wait is bounded by the link's deadline.
    // A read holds none.
    if (events & POLLIN) qx::MayBlock("network wait");
    int pr = poll(&pfd, 1, (int)left);
    if (pr > 0) return true;
    if (pr < 0 && errno == EINTR && !Interrupted()) continue;
    if (pr < 0) return true;  // let the socket call report it
  }
}

// Reads exactly n bytes (buffered; a read of at least the buffer's size with
// nothing buffered goes straight into `buffer`, which saves a copy and most
// of the system calls for a picture's body). Returns n, or less when the read
// failed: a receive time-out sets the timed-out flag and keeps the
// connection, any other failure closes it.
int ReadN(RTMP* r, char* buffer, int n) {
  int want = n;
  while (n > 0) {
    int take = 0;
    if (r->m_sb.sb_size == 0) {
      const int fd = SocketOf(r);
      if (fd < 0 || LoadInt(&r->m_closePending)) return want - n;
      if (r->Link.protocol & RTMP_FEATURE_HTTP) {
        if (rtmp_internal::TunnelFill(r) <= 0) return want - n;
      } else {
        ssize_t got;
        if (!WaitWithinDeadline(r, POLLIN)) {
          r->m_sb.sb_timedout = 1;
          RTMP_Log(RTMP_LOGERROR, "%s, connecting took longer than %d s", __FUNCTION__, r->Link.timeout);
          return want - n;
        }
        const bool direct = n >= (int)sizeof(r->m_sb.sb_buf);
        qx::MayBlock("network wait");
        for (;;) {
          got = direct ? recv(fd, buffer, (size_t)n, 0) : recv(fd, r->m_sb.sb_buf, sizeof(r->m_sb.sb_buf), 0);
          if (got < 0 && errno == EINTR && !Interrupted()) continue;
          break;
        }
        if (got > 0 && direct) {
          take = (int)got;
        } else if (got > 0) {
          r->m_sb.sb_size = (int)got;
          r->m_sb.sb_start = r->m_sb.sb_buf;
        } else if (got == 0) {
          RTMP_Log(RTMP_LOGDEBUG, "%s, RTMP socket closed by peer", __FUNCTION__);
          RTMP_Close(r);
          return want - n;
        } else {
          int err = errno;
          if (err == EAGAIN || err == EWOULDBLOCK) {
            r->m_sb.sb_timedout = 1;
          } else {
            RTMP_Log(RTMP_LOGERROR, "%s, recv returned %d. errno: %d (%s)", __FUNCTION__, (int)got, err,
                     strerror(err));
            RTMP_Close(r);
          }
          return want - n;
        }
      }
    }
    if (take == 0) {
      take = n < r->m_sb.sb_size ? n : r->m_sb.sb_size;
      memcpy(buffer, r->m_sb.sb_start, take);
      r->m_sb.sb_start += take;
      r->m_sb.sb_size -= take;
    }
    buffer += take;
    n -= take;
    r->m_nBytesIn = (int)((uint32_t)r->m_nBytesIn + (uint32_t)take);
    if (r->m_bSendCounter &&
        (int64_t)(uint32_t)r->m_nBytesIn > (int64_t)(uint32_t)r->m_nBytesInSent + r->m_nClientBW / 10) {
      if (!rtmp_internal::SendBytesReceived(r)) return want - n;
    }
  }
  return want;
}

// Packet whose body starts RTMP_MAX_BODY_HEADROOM bytes into a local buffer.
void InitLocalPacket(RTMPPacket* p, char* buf, int channel, int headerType, int type, int streamId) {
  memset(p, 0, sizeof(*p));
  p->m_nChannel = channel;
  p->m_headerType = (uint8_t)headerType;
  p->m_packetType = (uint8_t)type;
  p->m_nInfoField2 = streamId;
  p->m_body = buf + RTMP_MAX_BODY_HEADROOM;
}

int WriteN(RTMP* r, const char* buffer, int n) {
  if (r->Link.protocol & RTMP_FEATURE_HTTP) return TunnelWrite(r, buffer, n);
  return WriteRaw(r, buffer, n);
}

// A failed send does not close here: the sender may not be the thread that
// reads, and the receive side is the reader's. The connection is marked
// broken and its socket shut down, so the reader wakes and closes.
void MarkBroken(RTMP* r) {
  StoreInt(&r->m_broken, 1);
  // The peer is not taking data: no deleteStream on the way out, or the
  // close would block once more.
  // A close on another thread may be taking the stream id meanwhile.
  ClaimStreamId(r);
  const int fd = SocketOf(r);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int WriteRaw(RTMP* r, const char* buffer, int n) {
  while (n > 0) {
    const int fd = SocketOf(r);
    if (fd < 0 || LoadInt(&r->m_broken)) return 0;
    if (!WaitWithinDeadline(r, POLLOUT)) {
      RTMP_Log(RTMP_LOGERROR, "%s, connecting took longer than %d s", __FUNCTION__, r->Link.timeout);
      MarkBroken(r);
      return 0;
    }
    ssize_t sent = send(fd, buffer, (size_t)n, MSG_NOSIGNAL);
    if (sent < 0) {
      int err = errno;
      if (err == EINTR && !Interrupted()) continue;
      RTMP_Log(RTMP_LOGERROR, "%s, RTMP send error %d (%d bytes)", __FUNCTION__, err, n);
      MarkBroken(r);
      return 0;
    }
    if (sent == 0) {
      MarkBroken(r);
      return 0;
    }
    buffer += sent;
    n -= (int)sent;
  }
  return 1;
}

int ReadExact(RTMP* r, char* buffer, int n) { return ReadN(r, buffer, n); }

void FreeInTables(RTMP* r) {
  for (int i = 0; i < r->m_channelsAllocatedIn; ++i) {
    if (r->m_vecChannelsIn && r->m_vecChannelsIn[i]) {
      RTMPPacket_Free(r->m_vecChannelsIn[i]);
      free(r->m_vecChannelsIn[i]);
    }
  }
  free(r->m_vecChannelsIn);
  free(r->m_channelTimestamp);
  free(r->m_extTsIn);
  free(r->m_spareBodyIn);
  r->m_spareBodyIn = nullptr;
  r->m_vecChannelsIn = nullptr;
  r->m_channelTimestamp = nullptr;
  r->m_extTsIn = nullptr;
  r->m_channelsAllocatedIn = 0;
  r->m_heldBytesIn = 0;
  r->m_heldStreamsIn = 0;
}

void FreeOutTable(RTMP* r) {
  for (int i = 0; i < r->m_channelsAllocatedOut; ++i) {
    if (r->m_vecChannelsOut && r->m_vecChannelsOut[i]) free(r->m_vecChannelsOut[i]);
  }
  free(r->m_vecChannelsOut);
  r->m_vecChannelsOut = nullptr;
  r->m_channelsAllocatedOut = 0;
}

// A protocol control message whose body is one 32-bit value.
int SendControlInt32(RTMP* r, int headerType, int type, int value) {
  char pbuf[64];
  RTMPPacket packet;
  InitLocalPacket(&packet, pbuf, 0x02, headerType, type, 0);
  packet.m_nBodySize = 4;
  AMF_EncodeInt32(packet.m_body, pbuf + sizeof(pbuf), value);
  return RTMP_SendPacket(r, &packet, FALSE);
}

int SendBytesReceived(RTMP* r) {
  r->m_nBytesInSent = r->m_nBytesIn;
  return SendControlInt32(r, RTMP_PACKET_SIZE_MEDIUM, RTMP_PACKET_TYPE_BYTES_READ_REPORT, r->m_nBytesIn);
}

}  // namespace rtmp_internal

// ------------------------------------------------------------ packets

void RTMPPacket_Reset(RTMPPacket* p) {
  p->m_headerType = 0;
  p->m_packetType = 0;
  p->m_nChannel = 0;
  p->m_nTimeStamp = 0;
  p->m_nInfoField2 = 0;
  p->m_hasAbsTimestamp = FALSE;
  p->m_nBodySize = 0;
  p->m_nBytesRead = 0;
}

int RTMPPacket_Alloc(RTMPPacket* p, uint32_t nSize) {
  char* ptr = static_cast<char*>(malloc((size_t)nSize + RTMP_MAX_BODY_HEADROOM));
  if (!ptr) return FALSE;
  memcpy(ptr, &nSize, sizeof nSize);  // the capacity (see BodyCapacity)
  p->m_body = ptr + RTMP_MAX_BODY_HEADROOM;
  p->m_nBytesRead = 0;
  return TRUE;
}

void RTMPPacket_Free(RTMPPacket* p) {
  if (p->m_body) {
    free(p->m_body - RTMP_MAX_BODY_HEADROOM);
    p->m_body = nullptr;
  }
}

void RTMP_RecyclePacket(RTMP* r, RTMPPacket* p) {
  if (!r || !p->m_body) {
    RTMPPacket_Free(p);
    return;
  }
  ReaderScope reading(r);  // a close meanwhile releases the receive side after this
  const uint32_t cap = BodyCapacity(p);
  char* block = p->m_body - RTMP_MAX_BODY_HEADROOM;
  p->m_body = nullptr;
  // The larger of the two is kept, within the cap.
  if (cap > rtmp_tune::kMaxSpareBodyIn) {
    free(block);
    return;
  }
  if (r->m_spareBodyIn) {
    uint32_t spare;
    memcpy(&spare, r->m_spareBodyIn, sizeof spare);
    if (spare >= cap) {
      free(block);
      return;
    }
    free(r->m_spareBodyIn);
  }
  r->m_spareBodyIn = block;
}

void RTMPPacket_Dump(RTMPPacket* p) {
  RTMP_Log(RTMP_LOGDEBUG, "RTMP PACKET: packet type: 0x%02x. channel: 0x%02x. info 1: %d info 2: %d. Body size: %u. "
           "body: 0x%02x", p->m_packetType, p->m_nChannel, p->m_nTimeStamp, p->m_nInfoField2, p->m_nBodySize,
           p->m_body ? (unsigned char)p->m_body[0] : 0);
}

int RTMP_ReadPacket(RTMP* r, RTMPPacket* packet) {
  ReaderScope reading(r);
  uint8_t hbuf[RTMP_MAX_HEADER_SIZE] = {0};
  char* header = reinterpret_cast<char*>(hbuf);
  if (ReadN(r, header, 1) != 1) {
    RTMP_Log(RTMP_LOGDEBUG, "%s, failed to read RTMP packet header", __FUNCTION__);
    return 0;
  }
  int type = (hbuf[0] & 0xc0) >> 6;
  int channel = hbuf[0] & 0x3f;
  header++;
  if (channel == 0) {
    if (ReadN(r, header, 1) != 1) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 2nd byte", __FUNCTION__);
      return -1;
    }
    channel = 64 + (uint8_t)header[0];
    header++;
  } else if (channel == 1) {
    if (ReadN(r, header, 2) != 2) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header 3nd byte", __FUNCTION__);
      return -1;
    }
    channel = 64 + (uint8_t)header[0] + ((uint8_t)header[1] << 8);
    header += 2;
  }
  if (!GrowTables(r, channel, true)) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to allocate packet", __FUNCTION__);
    return 0;
  }

  RTMPPacket* prev = r->m_vecChannelsIn[channel];
  int nSize = kPacketSize[type] - 1;  // message header bytes after the basic header
  RTMPChunk* capture = packet->m_chunk;  // the caller's, kept
  if (type == RTMP_PACKET_SIZE_LARGE) {
    memset(packet, 0, sizeof(*packet));
  } else if (prev) {
    *packet = *prev;
  } else {
    memset(packet, 0, sizeof(*packet));
  }
  // A new message header abandons an unfinished message on this chunk stream.
  if (type != RTMP_PACKET_SIZE_MINIMUM && prev) {
    if (prev->m_body) ReleaseHeld(r, prev->m_nBodySize);
    RTMPPacket_Free(prev);
  }
  if (type != RTMP_PACKET_SIZE_MINIMUM || !packet->m_body) {
    packet->m_body = nullptr;
    packet->m_nBytesRead = 0;
  }
  if (prev && packet->m_body) prev->m_body = nullptr;  // the packet owns the body while reading
  // A continuation keeps the header type of the chunk that began its message.
  bool continuing = type == RTMP_PACKET_SIZE_MINIMUM && packet->m_body;
  if (!continuing) packet->m_headerType = (uint8_t)type;
  packet->m_nChannel = channel;
  packet->m_chunk = capture;
  bool held = continuing;  // the body is counted among the unfinished ones

  auto dropBody = [&]() {
    if (held) ReleaseHeld(r, packet->m_nBodySize);
    held = false;
    RTMPPacket_Free(packet);
    packet->m_nBytesRead = 0;
  };

  if (nSize > 0 && ReadN(r, header, nSize) != nSize) {
    RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet header. type: %x", __FUNCTION__, hbuf[0]);
    dropBody();
    return -1;
  }
  int hSize = nSize + (int)(header - reinterpret_cast<char*>(hbuf));
  bool ext;
  if (nSize >= 3) {
    packet->m_nTimeStamp = AMF_DecodeInt24(header);
    ext = packet->m_nTimeStamp == 0xffffff;
    if (r->m_extTsIn) r->m_extTsIn[channel] = ext ? 1 : 0;
    if (nSize >= 6) {
      packet->m_nBodySize = AMF_DecodeInt24(header + 3);
      packet->m_nBytesRead = 0;
      if (packet->m_body) RTMPPacket_Free(packet);
      if (nSize > 6) {
        packet->m_packetType = (uint8_t)header[6];
        if (nSize == 11) {
          uint32_t sid;
          memcpy(&sid, header + 7, 4);  // little-endian on the wire
          packet->m_nInfoField2 = (int32_t)le32toh(sid);
        }
      }
    }
  } else {
    ext = r->m_extTsIn && r->m_extTsIn[channel];
  }
  if (ext) {
    if (ReadN(r, header + nSize, 4) != 4) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read extended timestamp", __FUNCTION__);
      dropBody();
      return 0;
    }
    uint32_t ts = AMF_DecodeInt32(header + nSize);
    if (type != RTMP_PACKET_SIZE_MINIMUM || !packet->m_body) packet->m_nTimeStamp = ts;
    hSize += 4;
  }

  uint32_t nToRead = packet->m_nBodySize - packet->m_nBytesRead;
  uint32_t nChunk = (uint32_t)(r->m_inChunkSize > 0 ? r->m_inChunkSize : RTMP_DEFAULT_CHUNKSIZE);
  if (nToRead < nChunk) nChunk = nToRead;
  if (packet->m_nBodySize > 0 && !packet->m_body) {
    // A body that does not come whole in this chunk is held until its
    // chunk stream completes it: the held bodies of all chunk streams
    // together are capped.
    bool willHold = nChunk < packet->m_nBodySize;
    if (willHold && !MayHold(r, packet->m_nBodySize)) {
      RTMP_Log(RTMP_LOGERROR, "%s, unfinished messages on %d chunk streams hold %lld bytes, closing", __FUNCTION__,
               r->m_heldStreamsIn, (long long)r->m_heldBytesIn);
      RTMP_Close(r);
      return 0;
    }
    // The body is the one kept from the last message (at most
    // kMaxSpareBodyIn large), or starts small; either grows as its bytes
    // come (GrowBody).
    uint32_t first = packet->m_nBodySize < rtmp_tune::kBodyReadStep ? packet->m_nBodySize : rtmp_tune::kBodyReadStep;
    if (nChunk < first) first = nChunk > 0 ? nChunk : 1;
    if (r->m_spareBodyIn) {
      packet->m_body = r->m_spareBodyIn + RTMP_MAX_BODY_HEADROOM;
      packet->m_nBytesRead = 0;
      r->m_spareBodyIn = nullptr;
    } else if (!RTMPPacket_Alloc(packet, first)) {
      RTMP_Log(RTMP_LOGDEBUG, "%s, failed to allocate packet", __FUNCTION__);
      return 0;
    }
    if (willHold) {
      Hold(r, packet->m_nBodySize);
      held = true;
    }
  }

  for (uint32_t done = 0; done < nChunk;) {
    uint32_t piece = nChunk - done < rtmp_tune::kBodyReadStep ? nChunk - done : rtmp_tune::kBodyReadStep;
    if (!GrowBody(packet, packet->m_nBytesRead + done + piece)) {
      RTMP_Log(RTMP_LOGDEBUG, "%s, failed to allocate packet", __FUNCTION__);
      dropBody();
      return 0;
    }
    if (ReadN(r, packet->m_body + packet->m_nBytesRead + done, (int)piece) != (int)piece) {
      RTMP_Log(RTMP_LOGERROR, "%s, failed to read RTMP packet body. len: %u", __FUNCTION__, packet->m_nBodySize);
      dropBody();
      return -2;
    }
    done += piece;
  }
  if (packet->m_chunk) {
    packet->m_chunk->c_headerSize = hSize;
    memcpy(packet->m_chunk->c_header, hbuf, hSize < RTMP_MAX_HEADER_SIZE ? hSize : RTMP_MAX_HEADER_SIZE);
    packet->m_chunk->c_chunk = packet->m_body ? packet->m_body + packet->m_nBytesRead : nullptr;
    packet->m_chunk->c_chunkSize = (int)nChunk;
  }
  packet->m_nBytesRead += nChunk;

  // The tables may have gone with a close on the way (acknowledgement failure).
  if (channel >= r->m_channelsAllocatedIn) {
    if (!RTMPPacket_IsReady(packet)) dropBody();
    else if (held) ReleaseHeld(r, packet->m_nBodySize);
    return 1;
  }
  RTMPPacket* keep = r->m_vecChannelsIn[channel];
  if (!keep) {
    keep = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
    if (!keep) {
      dropBody();
      return 0;
    }
    r->m_vecChannelsIn[channel] = keep;
  }
  *keep = *packet;
  keep->m_chunk = nullptr;
  if (RTMPPacket_IsReady(packet)) {
    if (held) ReleaseHeld(r, packet->m_nBodySize);
    bool absolute = packet->m_headerType == RTMP_PACKET_SIZE_LARGE;
    uint32_t abs = packet->m_nTimeStamp;
    // A pause on another thread reads the media chunk stream's stamp.
    if (!absolute) abs += (uint32_t)__atomic_load_n(&r->m_channelTimestamp[channel], __ATOMIC_ACQUIRE);
    __atomic_store_n(&r->m_channelTimestamp[channel], (int)abs, __ATOMIC_RELEASE);
    packet->m_nTimeStamp = abs;
    packet->m_hasAbsTimestamp = absolute;
    keep->m_body = nullptr;  // the caller owns the complete message
    keep->m_nBytesRead = 0;
  } else {
    packet->m_body = nullptr;  // the chunk stream keeps the unfinished body
  }
  return 1;
}

int RTMP_SendChunk(RTMP* r, RTMPChunk* chunk) {
  SendLock lock(r);
  char hold[RTMP_MAX_HEADER_SIZE];
  if (chunk->c_headerSize < 0 || chunk->c_headerSize > RTMP_MAX_HEADER_SIZE || chunk->c_chunkSize < 0) return FALSE;
  if (chunk->c_chunkSize == 0 || !chunk->c_chunk) return WriteN(r, chunk->c_header, chunk->c_headerSize);
  char* ptr = chunk->c_chunk - chunk->c_headerSize;
  memcpy(hold, ptr, chunk->c_headerSize);
  memcpy(ptr, chunk->c_header, chunk->c_headerSize);
  int ok = WriteN(r, ptr, chunk->c_headerSize + chunk->c_chunkSize);
  memcpy(ptr, hold, chunk->c_headerSize);
  return ok;
}

int RTMP_SendPacket(RTMP* r, RTMPPacket* packet, int queue) {
  SendLock lock(r);
  if (!RTMP_IsConnected(r)) return FALSE;
  int channel = packet->m_nChannel;
  if (channel < 0 || channel > rtmp_tune::kMaxChannelId) return FALSE;
  // The header carries 24 bits of size, and a size needs a body behind it.
  if (packet->m_nBodySize > 0xffffff || (packet->m_nBodySize && !packet->m_body)) return FALSE;
  if (!GrowTables(r, channel, false)) return FALSE;
  int type = packet->m_headerType;
  const RTMPPacket* prev = r->m_vecChannelsOut[channel];
  uint32_t last = 0;
  if (prev && type != RTMP_PACKET_SIZE_LARGE) {
    bool same = prev->m_nBodySize == packet->m_nBodySize && prev->m_packetType == packet->m_packetType;
    if (same && type == RTMP_PACKET_SIZE_MEDIUM) type = RTMP_PACKET_SIZE_SMALL;
    // m_reserved of a kept header: it carried an extended time stamp.
    if (same && type == RTMP_PACKET_SIZE_SMALL && prev->m_nTimeStamp == packet->m_nTimeStamp && !prev->m_reserved)
      type = RTMP_PACKET_SIZE_MINIMUM;
    last = prev->m_nTimeStamp;
  }
  if (type > 3) {
    RTMP_Log(RTMP_LOGERROR, "sanity failed!! trying to send header of type: 0x%02x.", (unsigned char)type);
    return FALSE;
  }
  int nSize = kPacketSize[type];
  uint32_t t = packet->m_nTimeStamp - last;
  int cSize = channel > 319 ? 2 : (channel > 63 ? 1 : 0);
  bool ext = nSize > 1 && t >= 0xffffff;
  if (ext) RTMP_Log(RTMP_LOGWARNING, "Larger timestamp than 24-bit: 0x%x", t);
  int hSize = nSize + cSize + (ext ? 4 : 0);

  // Basic header (format and chunk stream id) of a chunk; returns its length.
  auto putBasicHeader = [channel, cSize](char* out, int fmt) {
    int n = 0;
    out[n++] = (char)(fmt << 6 | (cSize == 0 ? channel : (cSize == 2 ? 1 : 0)));
    if (cSize) {
      int tmp = channel - 64;
      out[n++] = (char)(tmp & 0xff);
      if (cSize == 2) out[n++] = (char)(tmp >> 8);
    }
    return n;
  };
  char local[RTMP_MAX_HEADER_SIZE];
  char* body = packet->m_body;
  char* header = body ? body - hSize : local;
  char* hptr = header + putBasicHeader(header, type);
  if (nSize > 1) hptr = AMF_EncodeInt24(hptr, hptr + 3, ext ? 0xffffff : (int)t);
  if (nSize > 4) {
    hptr = AMF_EncodeInt24(hptr, hptr + 3, (int)packet->m_nBodySize);
    *hptr++ = (char)packet->m_packetType;
  }
  if (nSize > 8) {
    uint32_t sid = htole32((uint32_t)packet->m_nInfoField2);
    memcpy(hptr, &sid, 4);
    hptr += 4;
  }
  if (ext) hptr = AMF_EncodeInt32(hptr, hptr + 4, (int)t);

  uint32_t remaining = packet->m_nBodySize;
  uint32_t chunkSize = (uint32_t)(r->m_outChunkSize > 0 ? r->m_outChunkSize : RTMP_DEFAULT_CHUNKSIZE);
  if (!body || remaining == 0) {
    if (!WriteN(r, header, hSize)) return FALSE;
  } else {
    char* buffer = body;
    bool first = true;
    while (remaining > 0) {
      uint32_t n = remaining < chunkSize ? remaining : chunkSize;
      if (first) {
        if (!WriteN(r, header, hSize + (int)n)) return FALSE;
        first = false;
      } else {
        // Continuation: 1-byte basic header (+ id bytes, + extended stamp)
        // written over the already sent bytes in front of the piece.
        char cont[8];
        int cLen = putBasicHeader(cont, RTMP_PACKET_SIZE_MINIMUM);
        if (ext) {
          AMF_EncodeInt32(cont + cLen, cont + cLen + 4, (int)t);
          cLen += 4;
        }
        char hold[8];
        char* p = buffer - cLen;
        memcpy(hold, p, cLen);
        memcpy(p, cont, cLen);
        int ok = WriteN(r, p, cLen + (int)n);
        memcpy(p, hold, cLen);
        if (!ok) return FALSE;
      }
      buffer += n;
      remaining -= n;
    }
  }

  if (packet->m_packetType == RTMP_PACKET_TYPE_INVOKE && queue && body && packet->m_nBodySize >= 3 &&
      (uint8_t)body[0] == AMF_STRING) {
    AVal method;
    AMF_DecodeString(body + 1, &method);
    uint32_t after = 3u + (uint32_t)method.av_len;
    // onStatus messages to the relay are never answered: not kept.
    if (after + 9 <= packet->m_nBodySize && !AVMATCH(&method, &av_onStatus) &&
        (uint8_t)body[after] == AMF_NUMBER) {
      int txn = 0;
      char* name = WholeInt(AMF_DecodeNumber(body + after + 1), &txn)
                       ? static_cast<char*>(malloc(method.av_len + 1))
                       : nullptr;  // no id it could be answered with: not kept
      if (name) {
        memcpy(name, method.av_val, method.av_len);
        name[method.av_len] = 0;
        if ((r->m_numCalls & 0x0f) == 0) {
          auto* grown = static_cast<RTMP_METHOD*>(
              realloc(r->m_methodCalls, sizeof(RTMP_METHOD) * (size_t)(r->m_numCalls + 16)));
          if (!grown) {
            free(name);
            name = nullptr;
          } else {
            r->m_methodCalls = grown;
          }
        }
        if (name) {
          r->m_methodCalls[r->m_numCalls].name.av_val = name;
          r->m_methodCalls[r->m_numCalls].name.av_len = method.av_len;
          r->m_methodCalls[r->m_numCalls].num = txn;
          r->m_numCalls++;
        }
      }
    }
  }

  if (channel < r->m_channelsAllocatedOut) {  // a failed write may have closed and freed the table
    RTMPPacket* keep = r->m_vecChannelsOut[channel];
    if (!keep) {
      keep = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
      r->m_vecChannelsOut[channel] = keep;
    }
    if (keep) {
      *keep = *packet;
      keep->m_body = nullptr;
      keep->m_chunk = nullptr;
      keep->m_reserved = ext ? 1 : 0;
    }
  }
  return TRUE;
}

