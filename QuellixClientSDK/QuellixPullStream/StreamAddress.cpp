#include "QuellixPullStream/StreamAddress.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Copies at most max characters of text into a field of max + 1 bytes.
void CopyField(char* dst, size_t max, const std::string& text) {
  size_t n = text.size() < max ? text.size() : max;
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

std::string UpToSpace(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

// The field of the answer as a text (bounded by the field, terminated or not).
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

void BuildP2PConfig(const _URLInfo& info, int stream_type, _P2PConfig* p2p) {
  if (!p2p) return;
  memset(p2p, 0, sizeof(*p2p));
  p2p->stream_type = stream_type;

  const std::string signal = Field(info.signalUrl, sizeof info.signalUrl);
  size_t amp = signal.find('&');
  static const char kSession[] = "session=";
  if (amp != std::string::npos && signal.compare(amp + 1, sizeof kSession - 1, kSession) == 0)
    CopyField(p2p->session, sizeof p2p->session - 1, UpToSpace(signal.substr(amp + sizeof kSession)));
  CopyField(p2p->signal_url, sizeof p2p->signal_url - 1, signal);

  const std::string stun = Field(info.stunUrl, sizeof info.stunUrl);
  size_t colon = stun.find(':');
  if (colon == std::string::npos) return;
  CopyField(p2p->stun_server, sizeof p2p->stun_server - 1, stun.substr(0, colon));
  long port = 0;
  for (size_t i = colon + 1; i < stun.size() && isdigit(static_cast<unsigned char>(stun[i])) && port <= 65535; ++i)
    port = port * 10 + (stun[i] - '0');
  p2p->stun_port = port <= 65535 ? static_cast<int>(port) : 0;
  size_t key = stun.find("?key=", colon);
  if (key != std::string::npos) CopyField(p2p->stun_key, sizeof p2p->stun_key - 1, UpToSpace(stun.substr(key + 5)));
}

void BuildRtmpConfig(_URLInfo& info, _RtmpConfig* rtmp) {
  if (!rtmp) return;
  memset(rtmp, 0, sizeof(*rtmp));
  info.relayUrl[sizeof info.relayUrl - 1] = '\0';
  rtmp->relayUrl = info.relayUrl;
  rtmp->bEncrypt = true;
  rtmp->iv = info.crypto_iv;
  rtmp->key = info.crypto_key;
  rtmp->force_standard_mode = 0;
}
