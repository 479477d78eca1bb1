// The stream functions: the whole interface between the program and the
// streaming SDK. Plain functions with plain arguments: NUL-terminated texts,
// integers, caller-owned fixed-size records and callbacks registered with a
// 64-bit user value that comes back as their last argument.
//
// A stream handle (port) is a long above 0, handed out from 1 upwards and
// never reused; 0 means that no session was opened. A function given a port
// that names no session does nothing and returns false, 0 or null
// (Quex_Stream_P2P_GetConnType: 2).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Enumerations (all 32-bit)

// Code passed to the event callback.
enum Event_Type : int32_t {
  EVENT_DISCONNECT = 0,
  EVENT_STREAM_ERROR = 1,
  EVENT_SWITCHTOP2P = 2,
  EVENT_RTMP_CONNECT_OK = 3,
  EVENT_SEEK_COMPLETE = 4,
  EVENT_RECV_FIRST_KEY_FRAME = 5,
  EVENT_VOD_COMPLETE = 6,
  EVENT_TALK_READY = 7,
  EVENT_SWITCHTO_P2PSTREAM = 8,
  EVENT_DEC_ERROR_FOR_MOMENT = 9,
  EVENT_RECV_FIRST_VIDEO_FRAME = 10,
  EVENT_MQTT_MESSAGE = 11,
  EVENT_AUTH_ERROR = 12,
  EVENT_BUFFER_EMPTY_FOR_MOMENT = 13,
  EVENT_BUFFERING_END = 14,
  EVENT_ENCODE_CHANGE = 15,
  EVENT_RESOLUTION_CHANGE = 16,
  EVENT_P2P_CHANNEL_ERROR = 17,
  EVENT_P2P_EVENT_TRACKING = 18,
  EVENT_HLS_SLICE_DOWNLOAD_ERROR = 19,
  EVENT_HLS_M3U8_DOWNLOAD_ERROR = 20,
  EVENT_RELAY_STARTSTREAMING_TRACKINFO = 21,
  EVENT_P2P_STARTSTREAMING_TRACKINFO = 22,
  EVENT_HLS_STARTSTREAMING_TRACKINFO = 23,
  EVENT_TRANSQUALITY_TRACKINFO = 24,
  EVENT_LOG_INFO = 25,
  EVENT_ZRK_TOKEN_EXPIRE = 26,
  EVENT_REALPLAY_BUFFER_EMPTY = 27,
  EVENT_MQTT_CONNECT_ERROR = 28,
  EVENT_NEED_REOPEN = 29,
  EVENT_P2P_ERROR_TRACKING = 30,
};

// Playback rate steps, 1/16 to 16 times; the values are the playback engine's.
enum PLAYBACK_SPEED : int32_t {
  PlaybackSpeed_SLOW4 = 0,
  PlaybackSpeed_SLOW3 = 1,
  PlaybackSpeed_SLOW2 = 2,
  PlaybackSpeed_SLOW1 = 3,
  PlaybackSpeed_NORMAL = 4,
  PlaybackSpeed_FAST1 = 5,
  PlaybackSpeed_FAST2 = 6,
  PlaybackSpeed_FAST3 = 7,
  PlaybackSpeed_FAST4 = 8,
};

enum DECODE_STRATEGY : int32_t { DEC_HARDWARE_FIRST = 0, DEC_FORCE_SOFTWARE = 1 };
enum DECODE_TYPE : int32_t { DEC_BY_HARDWARE = 0, DEC_BY_SOFTWARE = 1 };

enum Environment_Type : int32_t { ENV_ONLINE = 0, ENV_TEST = 1, ENV_PRE = 2 };

enum _Stream_RegionTypes : int32_t {
  Stream_Region_Shanghai = 0,
  Stream_Region_Singapore = 1,
  Stream_Region_Japan = 2,
  Stream_Region_USA = 3,
  Stream_Region_Germany = 4,
  Stream_Region_Custom = 5,
};

enum Stream_LogLevel : int32_t {
  SM_LS_SENSITIVE = 0,
  SM_LS_VERBOSE = 1,
  SM_LS_INFO = 2,
  SM_LS_WARNING = 3,
  SM_LS_ERROR = 4,
  SM_LS_NONE = 5,
};

// Session kind; the values are the playback engine's.
enum Stream_StreamMode : int32_t {
  SM_STREAME_FILE = 0,      // recorded playback
  SM_STREAME_REALTIME = 1,  // live view
  SM_STREAME_TALK = 2,      // talk-back
};

// Which pre-connected channel of a device can serve a request.
enum _PreCreateType : int32_t { PreCreate_NONE = 0, PreCreate_P2P = 1, PreCreate_RTMP = 2 };
typedef _PreCreateType PreCreateType;

// Talk-back audio formats (also the relay audio codes of _MediaFrame).
enum _AudioFormat : int32_t {
  AUDIO_FORMAT_PCM = 0,
  AUDIO_FORMAT_G711A = 1,
  AUDIO_FORMAT_AAC = 2,
  AUDIO_FORMAT_G711U = 3,
};
typedef _AudioFormat AudioFormat;

enum _FrameType : int32_t { FRAME_TYPE_VIDEO = 0, FRAME_TYPE_AUDIO = 1 };
typedef _FrameType FrameType;

// ---------------------------------------------------------------------------
// Records. A char array of N holds a NUL-terminated text of at most N - 1
// characters. List records have the layout of the cloud client's records.

// In and out record of the password and OAuth sessions.
typedef struct _Stream_AuthCode {
  char app_key[32];
  char app_secret[128];  // encoded for the ...Ex and Oauth2 sessions; overwritten with the plain secret
  char host[128];
  char user_name[64];
  char password[64];
  char auth_code[64];
  char country_code[32];
  int out_code;  // 200 on success
  char refresh_token[64];
  char identity_id[64];
  char error_message[256];
} Stream_AuthCode;

// In and out record of the token sessions.
typedef struct _Stream_TokenInfo {
  char app_key[32];
  char app_secret[128];
  char host[128];
  char refresh_token[64];
  char identity_id[64];
  int out_code;
  char error_message[256];
} Stream_TokenInfo;

typedef struct _Stream_DeviceInfo {
  char identity_id[64];
  char iot_id[64];
  char product_key[32];
  char device_name[64];
  char product_name[64];
  char product_model[64];
  char nick_name[64];
  char net_type[16];
  char thing_type[16];
  char node_type[16];
  int status;  // 1 online
  int owned;
  char identity_alias[64];
} Stream_DeviceInfo;

typedef struct _Stream_DeviceList {
  int out_code;
  int total;
  _Stream_DeviceInfo devs[1024];
  char error_message[256];
} Stream_DeviceList;

typedef struct _Stream_RecordQuery {
  int start_time;  // seconds since the Unix epoch
  int end_time;
  int type;
  int query_size;
} Stream_RecordQueryInfo;

typedef struct _Stream_RecordInfo {
  char file_name[256];
  int size;
  int type;
  int start_time;
  int end_time;
} Stream_RecordInfo;

typedef struct _Stream_RecordList {
  int out_code;
  int total;
  _Stream_RecordInfo records[512];
  char error_message[256];
} Stream_RecordList;

typedef struct _Stream_MonthRecord {
  int out_code;
  char record_flag[32];  // one character a day
  char error_message[256];
} Stream_MonthRecord;

typedef struct _Stream_EventQuery {
  uint64_t start_time;  // milliseconds since the Unix epoch
  uint64_t end_time;
  int type;
} Stream_EventQueryInfo;

typedef struct _Stream_EventInfo {
  int event_type;
  char event_ipc_url[256];
  char event_time[64];
} Stream_EventInfo;

typedef struct _Stream_EventList {
  int out_code;
  int total;
  _Stream_EventInfo events[512];
  char error_message[256];
} Stream_EventList;

typedef struct _Stream_PicInfo {
  char pic_id[128];
  char pic_url[256];
} Stream_PicInfo;

typedef struct _Stream_BatchDownloadPicInfo {
  int pic_num;
  _Stream_PicInfo pics[100];
  int out_code;
  char error_message[256];
} Stream_BatchGetPicUrl;

typedef struct _Stream_PicByUrlInfo {
  char pic_url[256];
  char pic_name[256];  // target file path
} Stream_PicByUrlInfo;

typedef struct _Stream_BatchDownloadPicByUrlInfo {
  int pic_num;
  _Stream_PicByUrlInfo pics[100];
} Stream_BatchDownloadPicByUrlInfo;

typedef struct _Stream_TriggerPicInfo {
  char pic_id[128];  // out
  int out_code;
  char error_message[256];
} Stream_TriggerPicInfo;

typedef struct _STREAM_PLAY_INFO {
  int frameRate;
  int bitRate;  // bits per second
} STREAM_PLAY_INFO;

// Temporary credentials of the cloud log service.
typedef struct _Stream_ZRK_TokenInfo {
  char endpoint[128];
  char project[64];
  char logstore[64];
  char accesskey_id[64];
  char accesskey_secret[64];
  char security_token[2048];
  int64_t expire_time;  // seconds since the Unix epoch
} Stream_ZRK_TokenInfo;

// One peer-to-peer connection.
typedef struct _P2PConfig {
  char stun_server[256];
  int stun_port;
  char stun_key[32];
  char session[128];
  char signal_url[256];
  int stream_type;  // 0 main stream, 1 sub stream
} P2PConfig;

// One relay connection.
typedef struct _RtmpConfig {
  char* relayUrl;  // borrowed for the duration of the call
  bool bEncrypt;
  char* iv;   // 16 raw bytes, read when bEncrypt is set
  char* key;  // 16 raw bytes, read when bEncrypt is set
  int force_standard_mode;  // non-zero: never the private relay mode
} RtmpConfig;

// A frame handed to the stream callback instead of the playback engine.
typedef struct _MediaFrame {
  _FrameType frame_type;
  // Video: 0 H.264, 1 H.265. Relay audio: an _AudioFormat (0 AAC decoded to
  // PCM, 1 G.711 A-law, 3 G.711 mu-law). Peer-to-peer audio: 0 PCM, 1 other.
  int enc_type;
  bool key_frame;
  unsigned char* frame_buffer;  // borrowed for the call
  int frame_size;
  long timestamp;  // milliseconds
  int bit_per_sample;
  int samples_per_sec;
  int audio_channel;
} MediaFrame;

// ---------------------------------------------------------------------------
// Callbacks (each registered with a user value passed back as the last argument)

// An I420 picture of a port; valid during the call. Render thread of the port.
typedef void (*Stream_DisplayCallBack)(long port, unsigned char* i420, long size, long width, long height,
                                       long long timestamp, long long user);
// PCM (type 1) or a 16-byte format record (type 2) of a port; false asks the
// engine to offer the data again. Audio thread of the port.
typedef bool (*Stream_AudioCallBack)(long port, unsigned char* data, long length, long timestamp, long type,
                                     long long user);
// An Event_Type code of a port (0 when none) with its message and length.
// Called on the thread that raises the event.
typedef void (*Stream_EventCallBack)(long port, long code, char* message, int length, long long user);
// A private SEI record of a port. Render thread.
typedef bool (*Stream_SEI_CallBack)(long port, char* payload, int length, long timestamp, long long user);
// A frame of a port, in place of decoding it. Receive or peer-to-peer thread.
typedef bool (*Stream_StreamCallBack)(long port, _MediaFrame* frame, long long user);
// One SDK log line with its length. Any SDK thread.
typedef bool (*Stream_LOG_CallBack)(char* line, int length, long long user);
// Kept and never called.
typedef void (*Stream_P2P_Signal_CallBack)(long port, char* message, long long user);

// ---------------------------------------------------------------------------
// Functions

extern "C" {

// Set-up. Init: 0; from inside a callback while an Init or Exit runs on
// another thread (which may be waiting for the calling thread), -1 at once,
// nothing done. Exit: 0; when it returns every thread of the SDK has ended
// but a late name look-up, which touches nothing else, and no session is
// left: opens on other threads while it runs fail, or their sessions are
// closed with the others. The telemetry of the sessions it closes is sent
// first, for at most one upload's time-out (what is left then is dropped).
// Asked from inside a callback it may be carried out once the callback has
// returned.
long Quex_Stream_Init();
long Quex_Stream_Exit();
long Quex_Stream_SetEnvironment(Environment_Type env);
bool Quex_Stream_SetDomain(_Stream_RegionTypes region);
long Quex_Stream_SetLogLevel(Stream_LogLevel level);
bool Quex_Stream_SetLogCallback(Stream_LOG_CallBack proc, long long user);
long Quex_Stream_SetDecStrategy(DECODE_STRATEGY strategy);
bool Quex_Stream_SetDisplyBuf(int frame_count);
bool Quex_Stream_SetMaxJitterBufferSizeInMs(int milliseconds);
// Nothing to do on this platform.
bool Quex_Stream_SetJVM(void* vm);
// A non-null folder shorter than 512 characters switches raw-video dumps on
// into that folder; anything else switches them off.
void Quex_Stream_SetQxDumpDir(const char* folder, int length);
char* Quex_Stream_GetQxDumpDir();
bool Quex_Stream_QxDumpEnabled();
bool Quex_Stream_SetZRKToken(_Stream_ZRK_TokenInfo* info);

// Callbacks: each replaces the earlier registration; null switches it off.
bool Quex_Stream_SetDisplayCallBack(Stream_DisplayCallBack proc, long long user);
bool Quex_Stream_SetAudioCallBack(Stream_AudioCallBack proc, long long user);
bool Quex_Stream_SetEventCallBack(Stream_EventCallBack proc, long long user);
bool Quex_Stream_SetSEICallBack(Stream_SEI_CallBack proc, long long user);
// While one is registered, sessions hand frames to it instead of decoding them.
bool Quex_Stream_SetStreamCallBack(Stream_StreamCallBack proc, long long user);
bool Quex_Stream_P2P_SetSignalCallBack(Stream_P2P_Signal_CallBack proc, long user);

// Sessions: true when the chain ran; the outcome is in out_code.
bool Quex_Stream_CreateSessionByAuth(_Stream_AuthCode* auth);
bool Quex_Stream_CreateSessionByAuthEx(_Stream_AuthCode* auth);
bool Quex_Stream_CreateSessionByOauth2(_Stream_AuthCode* auth);
bool Quex_Stream_CreateSessionByToken(_Stream_TokenInfo* info);
bool Quex_Stream_CreateSessionByTokenEx(_Stream_TokenInfo* info);

// Opening: each returns the port, 0 on failure.
long Quex_Stream_RealPlay(char* iot_id, int stream_type, void* hWnd);
long Quex_Stream_QueryConnectedChannel(char* iot_id, int stream_type, _PreCreateType* type);
long Quex_Stream_QueryAndPlay(char* iot_id, int stream_type, Stream_StreamMode mode, void* hWnd);
long Quex_Stream_PreCreate(_P2PConfig* p2p, _RtmpConfig* rtmp, char* iot_id);
bool Quex_Stream_PreCreateP2P(long port, _P2PConfig* p2p);
long Quex_Stream_LocalVod(char* iot_id, int file_start_time, int file_end_time, int seek_time, int rec_type,
                          void* hWnd);
// Always 0: writes the answer code and the play address (at most out_len - 1
// characters); opens nothing.
long Quex_Stream_CloudVod(char* iot_id, char* file_name, int* out_code, char* out_buffer, int out_len);
long Quex_Stream_Open_HLS(char* url, int begin_time, void* hWnd);
long Quex_Stream_Talk(char* iot_id);
long Quex_Stream_Open(_RtmpConfig* config, int reopen_count, Stream_StreamMode mode, void* hWnd);
// url: 16 bits a character; the low byte of each is taken.
long Quex_Stream_Open_Ext(char* url, Stream_StreamMode mode, void* hWnd);
long Quex_Stream_P2P_Open(_P2PConfig* p2p, _RtmpConfig* rtmp, int reopen_count, char* iot_id, Stream_StreamMode mode,
                          void* hWnd);
// Reopens of one port from several threads, and a close or Quex_Stream_Exit
// meanwhile, take turns; from inside a callback the reopen is queued.
long Quex_Stream_P2P_ReOpen(long port, _P2PConfig* p2p, _RtmpConfig* rtmp);
long Quex_Stream_P2P_HandleSignalMsg(char* message);
bool Quex_Stream_Close(long port);

// Control and queries of a port.
bool Quex_Stream_SetSpeed(long port, PLAYBACK_SPEED speed);
bool Quex_Stream_Pause(long port, bool pause);
bool Quex_Stream_Seek(long port, int milliseconds);
double Quex_Stream_GetDuration(long port);
long Quex_Stream_GetCurrentDuration(long port);
bool Quex_Stream_GetPlayInfo(long port, _STREAM_PLAY_INFO* info);
bool Quex_Stream_StartConvMp4(long port, const char* file_name);
long Quex_Stream_GetCurMp4Duration(long port);
bool Quex_Stream_StopConvMp4(long port);
// Each value 0..128; false without effect otherwise.
bool Quex_Stream_SetColor(long port, int brightness, int contrast, int saturation, int hue);
bool Quex_Stream_GetColor(long port, int* brightness, int* contrast, int* saturation, int* hue);
DECODE_TYPE Quex_Stream_GetDecType(long port);
// The last decoded I420 picture (or null). For a known port it returns with
// the session's picture lock held, whatever it returns: the picture stays as
// it is, and the session open, until Quex_Stream_ReleaseBuffer for the same
// port on the same thread, with no other stream call between (other sessions
// and calls are not held up). For an unknown port nothing is held and the
// release gives false.
unsigned char* Quex_Stream_LockAndGetBuffer(long port, int* width, int* height);
bool Quex_Stream_ReleaseBuffer(long port);
bool Quex_Stream_PlaySound(long port);
bool Quex_Stream_StopSound();
bool Quex_Stream_PlayOne(long port);
// 0 direct, 1 through NAT, 2 no peer-to-peer connection.
long Quex_Stream_P2P_GetConnType(long port);
bool Quex_Stream_SetTalkFormat(long port, _AudioFormat format, int bits_per_sample, int samples_per_sec,
                               int channels);
bool Quex_Stream_SendTalkData(long port, char* data, int length, unsigned timestamp);

// Thing properties and services: the raw answer goes into response.
bool Quex_Stream_ThingSetProperty(char* iot_id, char* params, char* response, int length);
bool Quex_Stream_ThingSetExtProperty(char* iot_id, char* data_key, char* data_value, char* response, int length);
bool Quex_Stream_ThingGetProperty(char* iot_id, char* response, int length);
bool Quex_Stream_ThingGetExtProperty(char* iot_id, char* data_key, char* response, int length);
bool Quex_Stream_ThingService(char* iot_id, char* identifier, char* params, char* response, int length);

// Queries.
bool Quex_Stream_GetDeviceList(_Stream_DeviceList* list);
bool Quex_Stream_GetSubDeviceList(char* gateway_id, _Stream_DeviceList* list);
void Quex_Stream_QueryRecordList(char* iot_id, _Stream_RecordQuery* query, _Stream_RecordList* list);
void Quex_Stream_QueryCloudRecordList(char* iot_id, _Stream_RecordQuery* query, _Stream_RecordList* list);
void Quex_Stream_QueryMonthRecord(char* iot_id, char* month, _Stream_MonthRecord* record);
bool Quex_Stream_QueryEventList(char* iot_id, _Stream_EventQuery* query, _Stream_EventList* list);
bool Quex_Stream_BatchGetPicUrlById(char* iot_id, _Stream_BatchDownloadPicInfo* info);
bool Quex_Stream_BatchDownloadPicByUrl(char* iot_id, _Stream_BatchDownloadPicByUrlInfo* info);
bool Quex_Stream_TriggerPicture(char* iot_id, _Stream_TriggerPicInfo* info);
bool Quex_Stream_ConvertToJPG(unsigned char* i420, int width, int height, const char* file_name);

}  // extern "C"
