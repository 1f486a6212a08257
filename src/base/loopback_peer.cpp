/*
 * Sorts a peer by address family first, then by address; a family other than IPv4 or IPv6, such as
 * a Unix socket, is not loopback.
 */
#include "base/loopback_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tarn::net {

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

}  // namespace tarn::net
