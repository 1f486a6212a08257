#pragma once
// A door to the hook hub for programs that may not open a local socket (a
// bot's sealed view): a private folder where a client leaves its request as
// a file and finds the answer beside it, woken by a byte in a FIFO it leaves
// there too. Tarn, outside the seal, takes each
// request to the hub's socket as any client would, so the hub checks it as
// it checks every other.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/agents/hub_client.hpp"

namespace tarn_core::agents {

/// One request at a time per name; a door serves this many at once.
inline constexpr std::size_t kMaxDoorCalls = 64;

/// The client's side: leaves `request` in `folder` and waits for its answer
/// within the write limit, the read limit and the write limit again (for the
/// door to take it). The failures are those of `hub_client::exchange`:
/// Connect when the folder takes no file, NoAnswer when nothing took the
/// request or the hub ended without an answer.
std::expected<std::string, hub_client::Failure> door_exchange(const std::filesystem::path& folder,
                                                             std::string_view request,
                                                             const hub_client::Exchange& how);

class HubDoor {
 public:
  /// Makes `folder` afresh (mode 0700; what it held goes) and serves it,
  /// taking each request to the hub socket at `socket`; why not when the
  /// folder cannot be made or watched.
  static std::expected<std::unique_ptr<HubDoor>, std::string> open(const std::filesystem::path& folder,
                                                                   std::string socket);
  /// Stops serving and removes the folder; a call under way ends on its
  /// own, and so does the watch, whose release the kernel may take a while
  /// over.
  ~HubDoor();
  HubDoor(const HubDoor&) = delete;
  HubDoor& operator=(const HubDoor&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  struct Shared;

 private:
  HubDoor() = default;

  std::filesystem::path folder_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarn_core::agents
