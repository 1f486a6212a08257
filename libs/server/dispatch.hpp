#pragma once
// The operation dispatcher of `worktree` requests: proves that the desktop's
// checkout record still names this worktree, runs the one handler of the
// operation's method there, and answers one JSON value or one RpcFailure.

#include "remote_wire/link_messages.hpp"
#include "remote_wire/requests.hpp"

namespace tarn_server {
class HostServices;
}

namespace tarn_server::dispatch {

/// Runs `operation` in the checkout; never fails other than as an RpcFailure.
remote_wire::Outcome run_operation(const remote_wire::RemoteCheckout& checkout, const remote_wire::Operation& operation,
                                   HostServices& host);

}  // namespace tarn_server::dispatch
