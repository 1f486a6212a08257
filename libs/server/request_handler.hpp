#pragma once
// Turns one request into its outcome: checkouts, worktree operations, host
// terminals, agent hooks and prompt files. Every failure is an outcome.

#include "remote_wire/link_messages.hpp"
#include "remote_wire/requests.hpp"

namespace tarn_server {

class HostServices;

/// Runs `request` on the calling thread; the success value or the RpcFailure.
remote_wire::Outcome handle_request(const remote_wire::Request& request, HostServices& host);

/// True when a folder of PATH (empty entries skipped) holds a regular file
/// named `program` with an execute bit; false without PATH.
bool program_on_path(std::string_view program);

/// SHELL when it is set, valid text and not empty, else "/bin/sh".
std::string default_shell();

}  // namespace tarn_server
