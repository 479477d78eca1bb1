// Fixed-size records exchanged between the stream sessions and the cloud API
// client. Plain value types: the caller owns them, clears them to zeros before
// a call and reads them afterwards; a call writes only what its answer carries.
#pragma once

#include <cstdint>

enum _Zanx_RegionTypes : int32_t {
  Zanx_Region_Shanghai = 0,
  Zanx_Region_Singapore = 1,
  Zanx_Region_Japan = 2,
  Zanx_Region_USA = 3,
  Zanx_Region_Germany = 4,
  Zanx_Region_Custom = 5,
};

// Credentials, login inputs and session tokens.
typedef struct _AuthCode {
  char app_key[32];
  char app_secret[64];  // plain text: the HMAC key of every gateway signature
  char host[128];       // copied in by the caller; not read here
  char oa_token[64];
  bool is_refresh;
  char user_name[64];
  char password[64];
  char auth_code[64];
  char country_code[32];
  int out_code;
  char identity_id[64];
  char iot_token[64];
  char refresh_token[64];
  char error_message[256];
} AuthCode;

// Where a stream is and how it is encrypted.
typedef struct _URLInfo {
  bool relayEncrypted;
  int outCode;
  char relayUrl[2048];
  char signalUrl[2048];
  char stunUrl[2048];
  int typeList;  // bit set: 1 relay, 2 direct, 4 NAT traversal
  bool support_rtmp_precreate;
  bool support_p2p_precreate;
  char crypto_key[16];  // 16 raw bytes, not a text
  char crypto_iv[16];   // 16 raw bytes, not a text
  char error_message[256];
  char local_message[256];
} URLInfo;

typedef struct _DeviceInfo {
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
  int status;
  int owned;
  char identity_alias[64];
} DeviceInfo;

typedef struct _DeviceList {
  int out_code;
  int total;
  _DeviceInfo devs[1024];
  char error_message[256];
} DeviceList;

typedef struct _RecordQuery {
  int start_time;  // seconds since the Unix epoch
  int end_time;
  int type;
  int query_size;
} RecordQueryInfo;

typedef struct _RecordInfo {
  char file_name[256];
  int size;
  int type;
  int start_time;
  int end_time;
} RecordInfo;

typedef struct _RecordList {
  int out_code;
  int total;
  _RecordInfo records[512];
  char error_message[256];
} RecordList;

typedef struct _MonthRecord {
  int out_code;
  char record_flag[32];
  char error_message[256];
} MonthRecord;

typedef struct _EventQuery {
  uint64_t start_time;
  uint64_t end_time;
  int type;
} EventQueryInfo;

typedef struct _EventInfo {
  int event_type;
  char event_ipc_url[256];
  char event_time[64];
} EventInfo;

typedef struct _EventList {
  int out_code;
  int total;
  _EventInfo events[512];
  char error_message[256];
} EventList;

typedef struct _PicInfo {
  char* pic_id;  // borrowed from the caller
  char pic_url[256];
} PicInfo;

typedef struct _BatchDownloadPicInfo {
  int pic_num;
  _PicInfo pics[100];
  int out_code;
  char error_message[256];
} BatchDownloadPicInfo;

typedef struct _TriggerPicInfo {
  char pic_id[128];
  int out_code;
  char error_message[256];
} TriggerPicInfo;

// Temporary credentials of the cloud log service.
typedef struct _ZRKTokenInfo {
  char app_key[32];
  char app_secret[64];
  char host[128];
  int out_code;
  char endpoint[128];
  char project[64];
  char logstore[64];
  char accesskey_id[64];
  char accesskey_secret[64];
  char security_token[2048];
  int64_t expire_time;  // seconds since the Unix epoch
} ZRKTokenInfo;

// The client's own device identity (the MQTT login).
typedef struct _AEPAuthInfo {
  char* app_key;     // borrowed
  char* app_secret;  // borrowed
  char* host;        // borrowed, not read
  int out_code;
  char device_name[64];
  char device_secret[64];
  char product_key[64];
} AEPAuthInfo;
