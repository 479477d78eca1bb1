// The relay transport: an RTMP client with the classic client interface
// (names and argument lists), written over POSIX sockets, with the relay's
// private mode (short handshake, preset chunk sizes and stream id).
//
// librtmp is used only for AMF encoding (and its AMF object type in the
// property searches), for URL splitting and for its log; what the relay
// sends is decoded by our own AMF0 decoder (rtmp_amf.h). The client's own functions below have C++ linkage on purpose:
// their symbols can never be confused with librtmp's C functions of the same
// names, so every call from this SDK binds to this client and nothing of
// librtmp that works on a connection record is ever reached.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <librtmp/amf.h>
#include <librtmp/log.h>

extern "C" {
// From librtmp (they never touch a connection record).
int RTMP_ParseURL(const char* url, int* protocol, AVal* host, unsigned int* port, AVal* playpath, AVal* app);
void RTMP_ParsePlaypath(AVal* in, AVal* out);
}

#define RTMP_LIB_VERSION 0x020300

// A constant AVal from a string literal.
#define RTMP_AVC(str) {const_cast<char*>(str), (int)sizeof(str) - 1}

#define RTMP_FEATURE_HTTP 0x01
#define RTMP_FEATURE_ENC 0x02
#define RTMP_FEATURE_SSL 0x04
#define RTMP_FEATURE_MFP 0x08
#define RTMP_FEATURE_WRITE 0x10
#define RTMP_FEATURE_HTTP2 0x20

#define RTMP_PROTOCOL_UNDEFINED -1
#define RTMP_PROTOCOL_RTMP 0
#define RTMP_PROTOCOL_RTMPE RTMP_FEATURE_ENC
#define RTMP_PROTOCOL_RTMPT RTMP_FEATURE_HTTP
#define RTMP_PROTOCOL_RTMPS RTMP_FEATURE_SSL
#define RTMP_PROTOCOL_RTMPTE (RTMP_FEATURE_HTTP | RTMP_FEATURE_ENC)
#define RTMP_PROTOCOL_RTMPTS (RTMP_FEATURE_HTTP | RTMP_FEATURE_SSL)
#define RTMP_PROTOCOL_RTMFP RTMP_FEATURE_MFP

#define RTMP_DEFAULT_CHUNKSIZE 128
#define RTMP_BUFFER_CACHE_SIZE (16 * 1024)
#define RTMP_CHANNELS 65600
#define RTMP_MAX_HEADER_SIZE 18
#define RTMP_MAX_BODY_HEADROOM 32  // writable room in front of every body

#define RTMP_PACKET_SIZE_LARGE 0
#define RTMP_PACKET_SIZE_MEDIUM 1
#define RTMP_PACKET_SIZE_SMALL 2
#define RTMP_PACKET_SIZE_MINIMUM 3

#define RTMP_PACKET_TYPE_CHUNK_SIZE 0x01
#define RTMP_PACKET_TYPE_BYTES_READ_REPORT 0x03
#define RTMP_PACKET_TYPE_CONTROL 0x04
#define RTMP_PACKET_TYPE_SERVER_BW 0x05
#define RTMP_PACKET_TYPE_CLIENT_BW 0x06
#define RTMP_PACKET_TYPE_AUDIO 0x08
#define RTMP_PACKET_TYPE_VIDEO 0x09
#define RTMP_PACKET_TYPE_FLEX_STREAM_SEND 0x0F
#define RTMP_PACKET_TYPE_FLEX_SHARED_OBJECT 0x10
#define RTMP_PACKET_TYPE_FLEX_MESSAGE 0x11
#define RTMP_PACKET_TYPE_INFO 0x12
#define RTMP_PACKET_TYPE_SHARED_OBJECT 0x13
#define RTMP_PACKET_TYPE_INVOKE 0x14
#define RTMP_PACKET_TYPE_FLASH_VIDEO 0x16
#define RTMP_PACKET_TYPE_RELAY_AUDIO 0x18  // the relay's audio, handled as type 8

#define RTMP_LF_AUTH 0x0001
#define RTMP_LF_LIVE 0x0002
#define RTMP_LF_SWFV 0x0004
#define RTMP_LF_PLST 0x0008
#define RTMP_LF_BUFX 0x0010
#define RTMP_LF_FTCU 0x0020  // tcUrl is owned
#define RTMP_LF_FAPU 0x0040  // app is owned

#define RTMP_READ_HEADER 0x01
#define RTMP_READ_RESUME 0x02
#define RTMP_READ_NO_IGNORE 0x04
#define RTMP_READ_GOTKF 0x08
#define RTMP_READ_GOTFLVK 0x10
#define RTMP_READ_SEEKING 0x20

#define RTMP_READ_COMPLETE -3
#define RTMP_READ_ERROR -2
#define RTMP_READ_EOF -1
#define RTMP_READ_IGNORE 0

struct RTMPChunk {
  int c_headerSize;
  int c_chunkSize;
  char* c_chunk;
  char c_header[RTMP_MAX_HEADER_SIZE];
};

struct RTMPPacket {
  uint8_t m_headerType;  // 0 full 12-byte header, 1 8-byte, 2 4-byte, 3 1-byte
  uint8_t m_packetType;
  uint8_t m_hasAbsTimestamp;
  uint8_t m_reserved;
  int32_t m_nChannel;
  uint32_t m_nTimeStamp;
  int32_t m_nInfoField2;  // message stream id
  uint32_t m_nBodySize;
  uint32_t m_nBytesRead;
  RTMPChunk* m_chunk;
  char* m_body;
};

#define RTMPPacket_IsReady(a) ((a)->m_nBytesRead == (a)->m_nBodySize)

struct RTMPSockBuf {
  int sb_socket;
  int sb_size;  // bytes buffered
  char* sb_start;  // read position
  char sb_buf[RTMP_BUFFER_CACHE_SIZE];
  int sb_timedout;
  void* sb_ssl;
};

struct RTMP_LNK {
  AVal hostname;
  AVal sockshost;
  AVal playpath0;  // parsed from the URL (owned when parsed)
  AVal playpath;   // explicit
  AVal tcUrl;
  AVal swfUrl;
  AVal pageUrl;
  AVal app;
  AVal auth;
  AVal flashVer;
  AVal subscribepath;
  AVal usherToken;
  AVal token;
  AVal pubUser;
  AVal pubPasswd;
  AMFObject extras;
  int edepth;
  int seekTime;
  int stopTime;
  int lFlags;
  int swfAge;
  int protocol;
  int timeout;  // seconds: connect and receive time-out
  unsigned short socksport;
  unsigned short port;
};

struct RTMP_READ {
  char* buf;
  char* bufpos;
  unsigned int buflen;
  uint32_t timestamp;
  uint8_t dataType;
  uint8_t flags;
  int8_t status;
  uint8_t initialFrameType;
  uint32_t nResumeTS;
  char* metaHeader;
  char* initialFrame;
  uint32_t nMetaHeaderSize;
  uint32_t nInitialFrameSize;
  uint32_t nIgnoredFrameCounter;
  uint32_t nIgnoredFlvFrameCounter;
};

struct RTMP_METHOD {
  AVal name;
  int num;
};

struct RTMP {
  int m_inChunkSize;
  int m_outChunkSize;
  int m_nBWCheckCounter;
  int m_nBytesIn;
  int m_nBytesInSent;
  int m_nBufferMS;
  int m_stream_id;
  int m_mediaChannel;
  uint32_t m_mediaStamp;
  uint32_t m_pauseStamp;
  int m_pausing;
  int m_nServerBW;
  int m_nClientBW;
  uint8_t m_nClientBW2;
  uint8_t m_bPlaying;
  uint8_t m_bSendEncoding;
  uint8_t m_bSendCounter;

  int m_numInvokes;
  int m_numCalls;
  RTMP_METHOD* m_methodCalls;

  int m_channelsAllocatedIn;
  int m_channelsAllocatedOut;
  RTMPPacket** m_vecChannelsIn;
  RTMPPacket** m_vecChannelsOut;
  int* m_channelTimestamp;

  double m_fAudioCodecs;
  double m_fVideoCodecs;
  double m_fEncoding;
  double m_fDuration;

  int m_msgCounter;
  int m_polling;
  int m_resplen;
  int m_unackd;
  AVal m_clientID;

  RTMP_READ m_read;
  RTMPPacket m_write;
  RTMPSockBuf m_sb;
  RTMP_LNK Link;

  void* m_mutux;     // guards teardown
  int m_privateMode;  // 1 private relay mode, 0 standard
  int m_family;       // AF_INET or AF_INET6

  // Serialises senders of one connection: the chunks of two messages never
  // interleave and transaction ids go out in the order they were given.
  void* m_sendMutex;
  // Per chunk stream: the last header carried an extended time stamp, so
  // continuation chunks carry one too.
  uint8_t* m_extTsIn;

  // The receive side (socket handle, read buffer, incoming tables) belongs
  // to the thread inside RTMP_ReadPacket / RTMP_ClientPacket and the other
  // reading calls. Under m_mutux: how deep that thread is in them, and a
  // close that waits for it to leave before the receive side goes.
  int m_readDepth;
  int m_closePending;
  // A send failed: no more sends; the socket is shut down so that the reader
  // wakes and closes.
  int m_broken;
  // Bytes held in unfinished incoming messages across all chunk streams, and
  // how many chunk streams hold one (receive thread only).
  int64_t m_heldBytesIn;
  int m_heldStreamsIn;
  // One deadline (monotonic ms) for name look-up, TCP connect, handshake
  // and RTMP_ConnectStream together, set by RTMP_Connect from the link
  // time-out; 0 when none. It bounds reads and writes while m_connecting.
  int64_t m_connectDeadline;
  int m_connecting;
  // The body of the last message a caller gave back (RTMP_RecyclePacket),
  // kept for the next message read, so that a stream of pictures does not
  // allocate and grow a body for each (receive side; at most
  // rtmp_tune::kMaxSpareBodyIn of capacity).
  char* m_spareBodyIn;
};

// Life cycle and settings.
int RTMP_LibVersion();
void RTMP_UserInterrupt();
// Whether a seek sent on this connection waits for its notification; safe
// from any thread while the connection exists.
bool RTMP_IsSeeking(RTMP* r);
uint32_t RTMP_GetTime();

RTMP* RTMP_Alloc();
void RTMP_Init(RTMP* r);
void RTMP_Free(RTMP* r);
void RTMP_EnableWrite(RTMP* r);
int RTMP_SetupURL(RTMP* r, char* url);
void RTMP_SetupStream(RTMP* r, int protocol, AVal* hostname, unsigned int port, AVal* sockshost, AVal* playpath,
                      AVal* tcUrl, AVal* swfUrl, AVal* pageUrl, AVal* app, AVal* auth, AVal* swfSHA256Hash,
                      uint32_t swfSize, AVal* flashVer, AVal* subscribepath, AVal* usherToken, int dStart,
                      int dStop, int bLiveStream, long int timeout);
int RTMP_SetOpt(RTMP* r, const AVal* opt, AVal* arg);
void RTMP_SetBufferMS(RTMP* r, int size);
void RTMP_UpdateBufferMS(RTMP* r);
void RTMP_SetReadTimeout(RTMP* r, int seconds);
void RTMP_SetPrivateMode(RTMP* r, int mode);
void RTMP_InitPrivateConfig(RTMP* r);
double RTMP_GetDuration(RTMP* r);

// Connection.
int RTMP_Connect(RTMP* r, RTMPPacket* cp);
int RTMP_Connect0(RTMP* r, struct sockaddr* svc);
int RTMP_Connect1(RTMP* r, RTMPPacket* cp);
int RTMP_ConnectStream(RTMP* r, int seekTime);
int RTMP_ReconnectStream(RTMP* r, int seekTime);
void RTMP_DeleteStream(RTMP* r);
int RTMP_IsConnected(RTMP* r);
int RTMP_IsTimedout(RTMP* r);
int RTMP_Socket(RTMP* r);
// Callable from any thread. While another thread is inside a reading call
// (RTMP_ReadPacket, RTMP_ClientPacket, RTMP_ConnectStream, ...), the socket
// is shut down, which wakes that thread, and the receive side is released
// when it leaves; join it before RTMP_Free.
void RTMP_Close(RTMP* r);

// Messages.
int RTMP_ReadPacket(RTMP* r, RTMPPacket* packet);
int RTMP_SendPacket(RTMP* r, RTMPPacket* packet, int queue);
int RTMP_SendChunk(RTMP* r, RTMPChunk* chunk);
int RTMP_ClientPacket(RTMP* r, RTMPPacket* packet);
int RTMP_GetNextMediaPacket(RTMP* r, RTMPPacket* packet);
int RTMP_SendCtrl(RTMP* r, short nType, unsigned int nObject, unsigned int nTime);
int RTMP_SendPlay(RTMP* r);
int RTMP_Pause(RTMP* r, int DoPause);
int RTMP_SendPause(RTMP* r, int DoPause, int dTime);
int RTMP_SendSeek(RTMP* r, int dTime);
int RTMP_SendCreateStream(RTMP* r);
int RTMP_SendServerBW(RTMP* r);
int RTMP_SendClientBW(RTMP* r);
int RTMP_ToggleStream(RTMP* r);
void RTMP_DropRequest(RTMP* r, int i, int freeit);
int RTMP_SendOnStatusMessage(RTMP* r, const char* code, int length);
int RTMP_FindFirstMatchingProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p);
int RTMP_FindPrefixProperty(AMFObject* obj, const AVal* name, AMFObjectProperty* p);

// FLV byte stream in and out, and the server side of the plain handshake
// (unused/rtmp_flv.cpp: no session calls them; built into this library).
int RTMP_Read(RTMP* r, char* buf, int size);
int RTMP_Write(RTMP* r, const char* buf, int size);
int RTMP_Serve(RTMP* r);

// Packets.
void RTMPPacket_Reset(RTMPPacket* p);
void RTMPPacket_Dump(RTMPPacket* p);
int RTMPPacket_Alloc(RTMPPacket* p, uint32_t nSize);
void RTMPPacket_Free(RTMPPacket* p);
// As RTMPPacket_Free for a message RTMP_ReadPacket returned on r, whose body
// the connection then keeps for its next message. Call it on the thread that
// reads r, while r exists.
void RTMP_RecyclePacket(RTMP* r, RTMPPacket* p);

// Mutexes.
void* RTMP_MutexCreate();
void RTMP_MutexLock(void* mutex);
void RTMP_MutexUnlock(void* mutex);
void RTMP_MutexDestroy(void* mutex);

// There is no TLS: these report failure.
void* RTMP_TLS_AllocServerContext(const char* cert, const char* key);
void RTMP_TLS_FreeServerContext(void* ctx);
