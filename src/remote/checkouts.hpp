#pragma once
// A saved checkout on an SSH host, with its links to a local project and a
// Projects workspace.

#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "remote_wire/checkout_record.hpp"

namespace tarn::remote {

/// At most this many saved checkouts over all hosts together.
inline constexpr std::size_t kMaxCheckouts = 128;

struct RemoteWorkspace {
  std::string id;
  std::string host_id;
  remote_wire::RemoteCheckout checkout;
  std::optional<std::string> linked_repo_id;
  std::optional<std::string> scope_id;
  std::optional<std::string> display_name;
  friend bool operator==(const RemoteWorkspace&, const RemoteWorkspace&) = default;
};

/// "tarn-ssh-project:" and the name-based UUID of the host and the checkout's git identity.
std::string ssh_project_id(const RemoteWorkspace& workspace);

}  // namespace tarn::remote

template <>
struct tarn_core::json::Mapping<tarn::remote::RemoteWorkspace> {
  using R = tarn::remote::RemoteWorkspace;
  static constexpr std::string_view name = "RemoteWorkspace";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("hostId", &R::host_id),
      field("checkout", &R::checkout),
      field("linkedRepoId", &R::linked_repo_id),
      field("scopeId", &R::scope_id),
      field("displayName", &R::display_name),
  };
};
