// Peer-to-peer transport: the flat function interface the stream sessions
// use to open peer connections to cameras, pass signalling, send command
// texts and receive encoded frames.
#pragma once

#include <cstdint>

typedef struct _peerConn_stuninfo {
  char stun_server[64];  // dotted IPv4 text; "null" = no STUN server
  int32_t stun_port;     // 0 = no STUN server
  char stun_key[32];     // STUN password of this session
} PeerConnStunInfo;

typedef struct _peerConn_TrackInfo {
  int64_t create_time;
  int64_t stun_req_time;   // always 0
  int64_t stun_resp_time;  // always 0
  int64_t offersdp_time;
  int64_t answersdp_time;
} PeerConnTrackInfo;

typedef uint32_t RTC_FRAME_TYPE;
enum : uint32_t { FrameType_Video = 0, FrameType_Audio = 1 };
typedef uint32_t RTC_VIDEO_TYPE;
enum : uint32_t { VIDEO_I_FRAME_1 = 0, VIDEO_P_FRAME_1 = 1 };
typedef uint32_t RTC_ENCODE_TYPE;
enum : uint32_t {
  ENCODE_H264 = 0,
  ENCODE_H265 = 1,
  ENCODE_PCM = 2,
  ENCODE_G711A = 3,
  ENCODE_AAC = 4,
  ENCODE_G711U = 5,
};
typedef uint32_t RTC_LOG_LEVEL;
enum : uint32_t {
  RTC_LS_SENSITIVE = 0,
  RTC_LS_VERBOSE = 1,
  RTC_LS_INFO = 2,
  RTC_LS_WARNING = 3,
  RTC_LS_ERROR = 4,
  RTC_LS_NONE = 5,
};

typedef struct _peerConn_EncodedFrame {
  int32_t encodedWidth;
  int32_t encodedHeight;
  RTC_FRAME_TYPE frameType;
  RTC_VIDEO_TYPE videoType;
  RTC_ENCODE_TYPE encType;
  int32_t bit_per_sample;
  int32_t samples_per_sec;
  int32_t audio_channel;
  unsigned char* buffer;  // owned by the transport, valid during the call
  int32_t length;
  int64_t capTimeMs;
} PeerConnEncodedFrame;

typedef void (*PeerConnOnConnect)(int result, _peerConn_TrackInfo* trackInfo, int connId, long user);
typedef void (*PeerConnOnDisconnect)(int connId, char* sessionId, long user);
typedef void (*PeerConnOnAVRecv)(char* sessionId, int connId, int channel, _peerConn_EncodedFrame* frame, long user);
typedef void (*PeerConnOnDataRecv)(char* sessionId, int connId, char* data, int len, long user);
typedef void (*PeerConnOnSignalData)(char* sessionId, int type, char* json, long user);

typedef struct _peerConn_callback {
  PeerConnOnConnect OnConnect;
  PeerConnOnDisconnect OnDisconnect;
  PeerConnOnAVRecv OnAVRecv;
  PeerConnOnDataRecv OnDataRecv;
  PeerConnOnSignalData OnSignalData;
  int resv[4];
} PeerConnCallBack;

extern "C" {
int Zan_peerConn_init(_peerConn_callback* callbacks);
int Zan_peerConn_connect(_peerConn_stuninfo* stunInfo, char* sessionId, int streamType, bool preCreate, long user);
int Zan_peerConn_handleSignalMsg(char* json);
int Zan_peerConn_sendData(int connId, char* text, int len);
int Zan_peerConn_getConnectType(int connId);
int Zan_peerConn_close(int connId);
int Zan_peerConn_exit();
int Zan_peerConn_setLogLevel(RTC_LOG_LEVEL level);
int Zan_peerConn_sendFrame(int connId, _peerConn_EncodedFrame* frame);
}
