/*
 * Hands out a limited number of connection places and, when they run out, moves one from the peer
 * process that holds the most. `HubPlace` is the move-only handle, `HubPlaces` the shared book
 * behind it, guarded by one mutex. `held_` is the sum of `by_peer_`; `entries_` also keeps places
 * given away until their handles let go.
 */
#include "core/agents/hub_places.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace tarn_core::agents {

HubPlace::HubPlace(HubPlace&& other) noexcept
    : places_(std::move(other.places_)), serial_(std::exchange(other.serial_, 0)) {}

HubPlace& HubPlace::operator=(HubPlace&& other) noexcept {
  if (this != &other) {
    release();
    places_ = std::move(other.places_);
    serial_ = std::exchange(other.serial_, 0);
  }
  return *this;
}

HubPlace::~HubPlace() { release(); }

void HubPlace::read_done() {
  if (places_) places_->read_done(serial_);
}

void HubPlace::release() {
  // The pointer is emptied first, so a second release or the destructor does nothing.
  if (places_) std::exchange(places_, nullptr)->release(serial_);
}

HubPlace HubPlaces::take(int fd, pid_t peer) {
  std::lock_guard lock(mutex_);
  if (held_ >= limit_) {
    // Connections whose place was given away still run until they answer;
    // past as many again, a newcomer waits for the next accept like any other.
    if (given_away_ >= limit_) return {};
    std::size_t most = 0;
    for (const auto& [_, count] : by_peer_) most = std::max(most, count);
    const auto own = by_peer_.find(peer);
    // With a limit of 4, peer 100 holding 3 and peer 200 holding 1, a newcomer from 300 passes (3
    // > 0), while one from 100 is refused (3 <= 3).
    if (most <= (own == by_peer_.end() ? 0 : own->second)) return {};
    auto oldest = entries_.begin();
    while (oldest != entries_.end() && (!oldest->second.reading || oldest->second.given_away ||
                                        by_peer_.at(oldest->second.peer) != most)) {
      ++oldest;
    }
    if (oldest == entries_.end()) return {};
    ::shutdown(oldest->second.fd, SHUT_RD);  // its read ends: it answers 400 and closes
    // The entry stays, marked, because its connection is still running; its count goes now, so
    // `held_` ends at the limit again.
    oldest->second.given_away = true;
    ++given_away_;
    drop_count(oldest->second.peer);
  }
  const std::uint64_t serial = ++next_serial_;
  entries_[serial] = Entry{fd, peer};
  ++held_;
  ++by_peer_[peer];
  return HubPlace(shared_from_this(), serial);
}

std::size_t HubPlaces::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void HubPlaces::read_done(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(serial); found != entries_.end()) found->second.reading = false;
}

void HubPlaces::release(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(serial);
  if (found == entries_.end()) return;
  if (found->second.given_away) {
    --given_away_;
  } else {
    drop_count(found->second.peer);
  }
  entries_.erase(found);
}

// The caller holds `mutex_`. Peers at zero are erased, so the map does not grow with every process
// seen.
void HubPlaces::drop_count(pid_t peer) {
  --held_;
  if (auto count = by_peer_.find(peer); count != by_peer_.end() && --count->second == 0) by_peer_.erase(count);
}

pid_t peer_process(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  return credentials.pid;
}

}  // namespace tarn_core::agents
