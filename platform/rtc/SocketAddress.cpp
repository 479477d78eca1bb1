/*
 * Converts numeric IP addresses and ports between text, the sockets API's structures and one value
 * type that other code can compare and sort. The port stays in host byte order and the address
 * bytes in network order, so only the sockaddr conversions swap the port. Family 0 marks an unset
 * address.
 */
#include "SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace qrtc {

bool SocketAddress::IsLoopback() const {
  if (family == AF_INET) return ip[0] == 127;
  if (family == AF_INET6) {
    static const uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(ip, kLoop, 16) == 0;
  }
  return false;
}

std::string SocketAddress::IpText() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET) {
    inet_ntop(AF_INET, ip, buf, sizeof buf);
  } else if (family == AF_INET6) {
    inet_ntop(AF_INET6, ip, buf, sizeof buf);
  }
  return buf;
}

std::string SocketAddress::ToString() const {
  if (family == AF_INET6) return "[" + IpText() + "]:" + std::to_string(port);
  return IpText() + ":" + std::to_string(port);
}

// Tries IPv4 first, then IPv6. *out is written only on success, so a failed call leaves the
// caller's value as it was.
bool SocketAddress::FromText(const std::string& text, int port, SocketAddress* out) {
  if (port < 0 || port > 65535) return false;
  SocketAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.ip) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), a.ip) == 1) {
    a.family = AF_INET6;
  } else {
    return false;
  }
  a.port = static_cast<uint16_t>(port);
  *out = a;
  return true;
}

SocketAddress SocketAddress::FromSockaddr(const sockaddr_storage& ss) {
  SocketAddress a;
  if (ss.ss_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
    a.family = AF_INET;
    memcpy(a.ip, &s4->sin_addr, 4);
    a.port = ntohs(s4->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    a.family = AF_INET6;
    memcpy(a.ip, &s6->sin6_addr, 16);
    a.port = ntohs(s6->sin6_port);
  }
  return a;
}

// Returns the length that socket calls expect beside the structure, or 0 for an unset address.
socklen_t SocketAddress::ToSockaddr(sockaddr_storage* ss) const {
  memset(ss, 0, sizeof *ss);
  if (family == AF_INET) {
    auto* s4 = reinterpret_cast<sockaddr_in*>(ss);
    s4->sin_family = AF_INET;
    memcpy(&s4->sin_addr, ip, 4);
    s4->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  if (family == AF_INET6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
    s6->sin6_family = AF_INET6;
    memcpy(&s6->sin6_addr, ip, 16);
    s6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

bool SocketAddress::operator==(const SocketAddress& o) const {
  if (family != o.family || port != o.port) return false;
  return memcmp(ip, o.ip, family == AF_INET ? 4 : 16) == 0;
}

// Compares all 16 bytes even for IPv4, so the 12 unused ones must stay zero, as FromText and
// FromSockaddr leave them, to agree with operator==.
bool SocketAddress::operator<(const SocketAddress& o) const {
  if (family != o.family) return family < o.family;
  int c = memcmp(ip, o.ip, 16);
  if (c != 0) return c < 0;
  return port < o.port;
}

}  // namespace qrtc
