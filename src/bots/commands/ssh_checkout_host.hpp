#pragma once
// Where an SSH worktree's checkout is registered: its host and the project
// the sidebar lists it under.

#include <expected>
#include <string>
#include <string_view>

#include "remote/remote_state.hpp"
#include "team/host_access.hpp"

namespace tarn::bots {

/// The host id an SSH worktree's checkout is registered under; none without the remote state.
team::SshCheckoutHost checkout_host_of(remote::RemoteState* remote);

/// The project of an SSH worktree's checkout: the local project it is linked to, else its SSH project.
std::expected<std::string, std::string> checkout_project_of(remote::RemoteState& remote, std::string_view worktree);

}  // namespace tarn::bots
