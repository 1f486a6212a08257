#pragma once
// The places of the hook hub's connections, shared out by peer process
// (SO_PEERCRED): a full hub gives a newcomer the place of the oldest
// connection, still reading its request, of the peers that hold the most, as
// long as they hold more than the newcomer's peer. So idle clients that
// reconnect at once cannot keep an agent's hook relay out, which is a process
// of its own and sends its request at once, while a client that holds many
// places only swaps one for another of its own; a request once read keeps its
// place until it is answered.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tarn_core::agents {

class HubPlaces;

/// One connection's place; given back when it ends or is destroyed.
class HubPlace {
 public:
  HubPlace() = default;
  HubPlace(HubPlace&& other) noexcept;
  HubPlace& operator=(HubPlace&& other) noexcept;
  ~HubPlace();
  explicit operator bool() const { return places_ != nullptr; }

  /// The request is read: the place can no longer be given to a newcomer.
  void read_done();
  /// Gives the place back now; the connection stays open.
  void release();

 private:
  friend class HubPlaces;
  HubPlace(std::shared_ptr<HubPlaces> places, std::uint64_t serial) : places_(std::move(places)), serial_(serial) {}
  std::shared_ptr<HubPlaces> places_;
  std::uint64_t serial_ = 0;
};

class HubPlaces : public std::enable_shared_from_this<HubPlaces> {
 public:
  explicit HubPlaces(std::size_t limit) : limit_(limit) {}

  /// A place for connection `fd` of process `peer`, or an empty place when
  /// every place is taken and no peer holds more than `peer` does. Taking
  /// one from another connection shuts that one's reading side, so its thread
  /// answers it and ends; `fd` must stay open while its place is held.
  HubPlace take(int fd, pid_t peer);
  /// The places held now (for tests).
  std::size_t held() const;

 private:
  friend class HubPlace;
  struct Entry {
    int fd = -1;
    pid_t peer = 0;
    bool reading = true;
    bool given_away = false;
  };
  void read_done(std::uint64_t serial);
  void release(std::uint64_t serial);
  void drop_count(pid_t peer);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t next_serial_ = 0;
  std::size_t held_ = 0;
  std::size_t given_away_ = 0;
  std::map<std::uint64_t, Entry> entries_;  // oldest first
  std::map<pid_t, std::size_t> by_peer_;
};

/// The process id at the other end of Unix socket `fd`, or 0 when unknown.
pid_t peer_process(int fd);

}  // namespace tarn_core::agents
