// An IPv4 or IPv6 address with a UDP port.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace qrtc {

struct SocketAddress {
  int family = 0;  // AF_INET, AF_INET6, 0 = unset
  uint8_t ip[16] = {};
  uint16_t port = 0;

  bool IsSet() const { return family != 0; }
  bool IsIPv6() const { return family == AF_INET6; }
  bool IsLoopback() const;
  std::string IpText() const;
  std::string ToString() const;  // "ip:port" ("[ip]:port" for IPv6)
  // Numeric address text only; no name look-up.
  static bool FromText(const std::string& ip, int port, SocketAddress* out);
  static SocketAddress FromSockaddr(const sockaddr_storage& ss);
  socklen_t ToSockaddr(sockaddr_storage* ss) const;

  bool operator==(const SocketAddress& o) const;
  bool operator!=(const SocketAddress& o) const { return !(*this == o); }
  bool operator<(const SocketAddress& o) const;
};

}  // namespace qrtc
