#pragma once
// Whether an accepted connection came from this machine's loopback.

#include <sys/socket.h>

namespace tarn::net {

/// True for a peer in 127.0.0.0/8 or ::1; false for anything else.
bool is_loopback_peer(const sockaddr_storage& peer);

}  // namespace tarn::net
