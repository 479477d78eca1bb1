// The cloud API client: signed, blocking calls to the IoT platform's API
// gateway and account-login service. Each call runs on its caller's thread and
// writes only into the record it is given. Addresses, the login service's
// public key and extra trusted CAs are SDK settings (common/SdkSettings.h):
//   "iot.gateway.cn|sg|us|de"  API-gateway base per region ("https://host[:port]")
//   "iot.login.cn|sg|us|de"    account-login base per region
//   "iot.login.pubkey"         PEM public key that encrypts the login password
//   "ca_bundle"                PEM file of extra trusted CAs (verification stays on)
#pragma once

#include <cstdint>

#include "common/QuellixGetUrl/QuellixCloudDef.h"

// Environment: "" online, "TEST" or "PRE". Always true.
bool Quellix_SetEnvironment(const char* environment);
// Region that selects the gateway and login addresses. Always true.
bool Quellix_SetDomain(_Zanx_RegionTypes region);
// Writes 32 random characters (at most size - 1) and a NUL. Always true.
bool Quellix_GetGUID(int unused, char* buffer, int size);

// Account login and token chain. out_code: 1 login success (2 region lookup
// failed); 200 success for the gateway calls.
void Quellix_GetOAToken(_AuthCode* auth);
void Quellix_GetOATokenByOauth(_AuthCode* auth);
void Quellix_GetIotTokenByOauth(_AuthCode* auth);
void Quellix_GetIotToken(_AuthCode* auth);
bool Quellix_AEPAuth(_AEPAuthInfo* info);
bool Quellix_QueryZRKToekn(_ZRKTokenInfo* info);

// Stream addresses.
void Quellix_GetLiveUrl(_AuthCode* auth, char* device_id, int stream_type, bool pre_play, _URLInfo* info);
void Quellix_GetTalkUrl(_AuthCode* auth, char* device_id, _URLInfo* info);
void Quellix_GetCloudVodUrl(_AuthCode* auth, char* device_id, char* file_name, _URLInfo* info);
void Quellix_GetLocalVodUrl(_AuthCode* auth, char* device_id, int begin, int end, int seek_ms, int record_type,
                            _URLInfo* info);

// Device, record, event and picture queries.
void Quellix_GetDeviceList(_AuthCode* auth, _DeviceList* list);
void Quellix_GetSubDeviceList(_AuthCode* auth, char* gateway_id, _DeviceList* list);
void Quellix_QueryRecordList(_AuthCode* auth, char* device_id, _RecordQuery* query, _RecordList* list);
void Quellix_QueryCloudRecordList(_AuthCode* auth, char* device_id, _RecordQuery* query, _RecordList* list);
void Quellix_QueryMonthRecord(_AuthCode* auth, char* device_id, char* month, _MonthRecord* record);
void Quellix_QueryEventList(_AuthCode* auth, char* device_id, _EventQuery* query, _EventList* list);
bool Quellix_BatchDownloadPicByIds(_AuthCode* auth, char* device_id, _BatchDownloadPicInfo* info);
bool Quellix_TriggerPicture(_AuthCode* auth, char* device_id, _TriggerPicInfo* info);

// Thing properties and services: the raw answer goes into buffer (cut to
// size - 1 and terminated). True when an answer arrived, whatever its code.
bool Quellix_ThingSetProperty(_AuthCode* auth, char* device_id, const char* items, char* buffer, int size);
bool Quellix_ThingSetExtProperty(_AuthCode* auth, char* device_id, const char* data_key, const char* data_value,
                                 char* buffer, int size);
bool Quellix_ThingGetProperty(_AuthCode* auth, char* device_id, char* buffer, int size);
bool Quellix_ThingGetExtProperty(_AuthCode* auth, char* device_id, const char* data_key, char* buffer, int size);
bool Quellix_ThingService(_AuthCode* auth, char* device_id, const char* identifier, const char* args, char* buffer,
                          int size);
