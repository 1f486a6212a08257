#pragma once
// A managed checkout on a host as the link names it: what inspect, clone and
// bootstrap answer and what every worktree request carries.

#include <optional>
#include <string>

#include "remote_wire/record_mapping.hpp"

namespace remote_wire {

struct RemoteCheckout {
  std::string path;            // the checkout's root on the host, absolute
  std::string git_common_dir;  // shared by all worktrees of the repository
  std::string git_identity;    // "{device}:{inode}" of the common folder
  std::optional<std::string> branch;  // none on a detached HEAD
  std::string head;
  friend bool operator==(const RemoteCheckout&, const RemoteCheckout&) = default;
};

}  // namespace remote_wire

TARN_WIRE_RECORD_POSITIONAL(remote_wire::RemoteCheckout, "RemoteCheckout", field("path", &R::path),
                 field("gitCommonDir", &R::git_common_dir), field("gitIdentity", &R::git_identity),
                 field("branch", &R::branch), field("head", &R::head))
