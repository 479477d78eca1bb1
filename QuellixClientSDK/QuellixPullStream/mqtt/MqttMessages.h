// The texts the stream module sends and reads over the MQTT channel.
#pragma once

#include <string>

// Version texts reported in the monitor message.
inline constexpr const char kSDKVersion[] = "2.1.3";
inline constexpr const char kAPPVersion[] = "1.1.0";

// Library value of option 4 for a module environment (ENV_ONLINE 0, ENV_TEST 1, ENV_PRE 2).
int MqttEnvironmentValue(int environment);

// The bind message (formatted JSON) with the client id, the session's IoT token and a request id.
std::string MqttBindMessage(const std::string& client_id, const std::string& iot_token, const std::string& id);
// The monitor message (formatted JSON) with the SDK and application versions.
std::string MqttMonitorMessage();

// A device status message: true with the device id and the status value when
// the text is {"method": "thing.status", "params": {"iotId": text,
// "status": {"value": integer}}}; false for anything else.
bool ParseThingStatus(const std::string& text, std::string* iot_id, int* value);
