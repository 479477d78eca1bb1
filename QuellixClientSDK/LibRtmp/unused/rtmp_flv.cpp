// Kept, not part of the SDK: the parts of the client interface the SDK's
// sessions do not call. FLV read and write over a connection, and the server
// side of the plain handshake.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <strings.h>

#include "LibRtmp/RtmpTunables.h"
#include "LibRtmp/rtmp.h"
#include "LibRtmp/rtmp_internal.h"

using namespace rtmp_internal;

// ------------------------------------------------------------ FLV out

namespace {

// Merges the unread bytes and the new data into a fresh block, dropping what was already read.
// With 100 bytes left at bufpos and 50 new ones, the result is a 150-byte block with bufpos back
// at its start. On a failed malloc the old buffer stays as it was.
bool AppendRead(RTMP* r, const char* data, uint32_t len) {
  uint32_t used = r->m_read.buflen;
  uint32_t offset = r->m_read.bufpos ? (uint32_t)(r->m_read.bufpos - r->m_read.buf) : 0;
  char* nb = static_cast<char*>(malloc(used + len));
  if (!nb) return false;
  if (used) memcpy(nb, r->m_read.buf + offset, used);
  memcpy(nb + used, data, len);
  free(r->m_read.buf);
  r->m_read.buf = nb;
  r->m_read.bufpos = nb;
  r->m_read.buflen = used + len;
  return true;
}

// Turns one packet into an FLV tag on the read buffer: an 11-byte header, the body, then a 4-byte
// tag size. Packets that hold ready-made FLV data are appended unchanged; other types add nothing
// and still return true, so RTMP_Read goes on to the next packet.
bool PacketToFlv(RTMP* r, const RTMPPacket* p) {
  uint8_t type = p->m_packetType == RTMP_PACKET_TYPE_RELAY_AUDIO ? RTMP_PACKET_TYPE_AUDIO : p->m_packetType;
  if (type == RTMP_PACKET_TYPE_FLASH_VIDEO) return AppendRead(r, p->m_body, p->m_nBodySize);
  if (type != RTMP_PACKET_TYPE_AUDIO && type != RTMP_PACKET_TYPE_VIDEO && type != RTMP_PACKET_TYPE_INFO) return true;
  char hdr[11];
  hdr[0] = (char)type;
  AMF_EncodeInt24(hdr + 1, hdr + 4, (int)p->m_nBodySize);
  // FLV splits the timestamp: the low 24 bits come first and the top byte follows them. 0x01234567
  // is stored as 23 45 67 01.
  AMF_EncodeInt24(hdr + 4, hdr + 7, (int)(p->m_nTimeStamp & 0xffffff));
  hdr[7] = (char)(p->m_nTimeStamp >> 24);
  hdr[8] = hdr[9] = hdr[10] = 0;
  char tail[4];
  // The trailing size counts header and body but not itself: a 100-byte body gives 111.
  AMF_EncodeInt32(tail, tail + 4, (int)(p->m_nBodySize + 11));
  return AppendRead(r, hdr, 11) && AppendRead(r, p->m_body, p->m_nBodySize) && AppendRead(r, tail, 4);
}

}  // namespace

int RTMP_Read(RTMP* r, char* buf, int size) {
  if (size <= 0 || !buf) return -1;
  ReaderScope reading(r);
  if (r->m_read.status < 0 && !r->m_read.buflen) return r->m_read.status == RTMP_READ_EOF ? 0 : -1;
  // The 13 bytes are the 9-byte file header and the zero size of the tag before the first. They
  // fill the buffer, so this call skips the loop below and returns header bytes without waiting
  // for media.
  if (!(LoadReadFlags(r) & RTMP_READ_HEADER)) {
    static const char flvHeader[13] = {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 0x09, 0, 0, 0, 0};
    if (!AppendRead(r, flvHeader, sizeof(flvHeader))) return -1;
    SetReadFlags(r, RTMP_READ_HEADER);
  }
  while (!r->m_read.buflen) {
    RTMPPacket packet;
    memset(&packet, 0, sizeof(packet));
    int got = RTMP_GetNextMediaPacket(r, &packet);
    // Any result but 1 counts as the end of the stream. The stored status makes later calls return
    // 0 at the top without asking the connection again.
    if (got != 1) {
      RTMPPacket_Free(&packet);
      r->m_read.status = RTMP_READ_EOF;
      return 0;
    }
    bool ok = PacketToFlv(r, &packet);
    RTMPPacket_Free(&packet);
    if (!ok) {
      r->m_read.status = RTMP_READ_ERROR;
      return -1;
    }
  }
  int n = size < (int)r->m_read.buflen ? size : (int)r->m_read.buflen;
  memcpy(buf, r->m_read.bufpos, n);
  r->m_read.bufpos += n;
  r->m_read.buflen -= (uint32_t)n;
  // Both pointers are cleared with the block, so the next AppendRead computes offset 0 instead of
  // using freed memory.
  if (!r->m_read.buflen) {
    free(r->m_read.buf);
    r->m_read.buf = r->m_read.bufpos = nullptr;
  }
  return n;
}

// ------------------------------------------------------------ FLV in

int RTMP_Write(RTMP* r, const char* buf, int size) {
  // Parsing state lives in the connection's write packet, so a tag may be spread over several
  // calls: m_body is set while a tag is being filled, and m_nBytesRead says how far.
  RTMPPacket* pkt = &r->m_write;
  const char* ptr = buf;
  int s2 = size;
  // m_reserved of the write packet: bytes of a back pointer still to skip.
  while (s2 > 0 && pkt->m_reserved > 0) {
    ptr++;
    s2--;
    pkt->m_reserved--;
  }
  while (s2 > 0) {
    if (!pkt->m_body) {
      if (s2 >= 3 && ptr[0] == 'F' && ptr[1] == 'L' && ptr[2] == 'V') {
        if (s2 < 13) return size;
        ptr += 13;
        s2 -= 13;
        continue;
      }
      if (s2 < 11) {
        RTMP_Log(RTMP_LOGDEBUG, "%s, size too small %d", __FUNCTION__, s2);
        return 0;
      }
      pkt->m_packetType = (uint8_t)ptr[0];
      pkt->m_nBodySize = AMF_DecodeInt24(ptr + 1);
      // The fourth timestamp byte holds the top 8 bits. The cast through uint8_t keeps a value of
      // 0x80 or more from being sign-extended.
      pkt->m_nTimeStamp = AMF_DecodeInt24(ptr + 4) | ((uint32_t)(uint8_t)ptr[7] << 24);
      ptr += 11;
      s2 -= 11;
      pkt->m_nChannel = 0x04;
      pkt->m_nInfoField2 = rtmp_internal::LoadStreamId(r);
      // The large header carries the message stream id, which the medium one leaves out.
      pkt->m_headerType = (pkt->m_packetType == RTMP_PACKET_TYPE_INFO || !pkt->m_nTimeStamp)
                              ? RTMP_PACKET_SIZE_LARGE
                              : RTMP_PACKET_SIZE_MEDIUM;
      uint32_t extra = pkt->m_packetType == RTMP_PACKET_TYPE_INFO ? 16 : 0;
      if (!RTMPPacket_Alloc(pkt, pkt->m_nBodySize + extra)) return -1;
      if (extra) {
        // The AMF0 string "@setDataFrame" in front of the script data.
        static const char kSetDataFrame[16] = {0x02, 0x00, 0x0D, '@', 's', 'e', 't', 'D',
                                               'a',  't',  'a',  'F', 'r', 'a', 'm', 'e'};
        memcpy(pkt->m_body, kSetDataFrame, sizeof(kSetDataFrame));
        // Filling starts behind the 16-byte prefix. A 100-byte script tag gets a 116-byte body,
        // with 100 bytes still to come from the input.
        pkt->m_nBytesRead = extra;
        pkt->m_nBodySize += extra;
      }
    }
    uint32_t num = pkt->m_nBodySize - pkt->m_nBytesRead;
    if ((uint32_t)s2 < num) num = (uint32_t)s2;
    memcpy(pkt->m_body + pkt->m_nBytesRead, ptr, num);
    pkt->m_nBytesRead += num;
    s2 -= (int)num;
    ptr += num;
    if (pkt->m_nBytesRead == pkt->m_nBodySize) {
      int ok = RTMP_SendPacket(r, pkt, FALSE);
      // Freed before the result is looked at, so a tag that failed to send is not continued by the
      // next call.
      RTMPPacket_Free(pkt);
      pkt->m_nBytesRead = 0;
      if (!ok) return -1;
      if (s2 < 4) {  // the rest of the back pointer comes with the next call
        // With 1 byte of input left, 3 are noted here and skipped at the start of the next call.
        pkt->m_reserved = (uint8_t)(4 - s2);
        return size;
      }
      ptr += 4;
      s2 -= 4;
    }
  }
  return size;
}

// ------------------------------------------------------------ serve

int RTMP_Serve(RTMP* r) {
  char c0c1[rtmp_tune::kHandshakeSize + 1];
  if (ReadExact(r, c0c1, sizeof(c0c1)) != (int)sizeof(c0c1)) return FALSE;
  if (c0c1[0] != 0x03) {
    RTMP_Log(RTMP_LOGERROR, "%s: Type unknown: client sent %02X", __FUNCTION__, (unsigned char)c0c1[0]);
    return FALSE;
  }
  // The reply goes out in one write: the version byte, the server's own block, then the client's
  // block echoed back at offset 1 + kHandshakeSize.
  char reply[1 + 2 * rtmp_tune::kHandshakeSize];
  FillHello(reply, 0x03);
  memcpy(reply + 1 + rtmp_tune::kHandshakeSize, c0c1 + 1, rtmp_tune::kHandshakeSize);
  if (!WriteRaw(r, reply, sizeof(reply))) return FALSE;
  char c2[rtmp_tune::kHandshakeSize];
  // The client's last block is only consumed, which leaves the connection at the first byte after
  // the handshake.
  if (ReadExact(r, c2, sizeof(c2)) != (int)sizeof(c2)) return FALSE;
  return TRUE;
}
