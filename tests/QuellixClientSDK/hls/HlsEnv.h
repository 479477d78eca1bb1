// The emulated cloud's HLS service, started once for the whole test program.
#pragma once

#include <string>
#include <vector>

#include "CloudFixture.h"

namespace hlstest {

// Started on first use (the CA is trusted through the SDK's setting); null
// after a failed start, with the reason in the test's failure.
qivtest::CloudFixture* cloud();
// "https://127.0.0.1:PORT" of the HLS service.
std::string base();
// "http://127.0.0.1:PORT" of the same store without TLS, and how many
// requests it saw (any fetch in the clear).
std::string plainBase();
int plainRequestCount();
// Folder of the media the service made.
std::string mediaDir();
// Requests the service saw whose path starts with prefix.
int requestCount(const std::string& prefix, const std::string& query_part = std::string());
// MD5 of every picture of the first video stream of a file, as ffmpeg gives them.
std::vector<std::string> frameMd5(const std::string& file);
std::string md5Hex(const unsigned char* d, size_t n);

}  // namespace hlstest
