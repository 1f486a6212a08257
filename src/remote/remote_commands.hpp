#pragma once
// The commands through which the window lists, saves, removes and probes SSH
// hosts and lists the saved checkouts. Each runs as one job on the blocking
// pool and fails with one plain English sentence.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::remote {

using RemoteStateArg = ipc::State<RemoteState>;

/// What a host command answers when its job on the blocking pool fails.
inline constexpr std::string_view kRemoteJobFailed = "The remote operation could not finish";

/// Every saved host in saved order, each with its connection's live status.
std::expected<std::vector<RemoteHost>, std::string> remote_hosts(RemoteStateArg state);
/// Adds a host (no id) or edits one; a changed server directory drops the
/// host's connection so the next use installs there.
std::expected<RemoteHost, std::string> remote_host_save(const std::optional<std::string>& id, const std::string& label,
                                                        const std::string& alias,
                                                        const std::optional<std::string>& server_directory,
                                                        RemoteStateArg state);
/// True when the host was removed, false when none had that id; refused
/// while a saved checkout is on it.
std::expected<bool, std::string> remote_host_remove(const std::string& id, RemoteStateArg state);
/// Connects now, past any back-off; the link stays for later requests.
std::expected<void, std::string> remote_host_probe(const std::string& id, RemoteStateArg state);
/// Every saved checkout in saved order.
std::expected<std::vector<RemoteWorkspace>, std::string> remote_checkouts(RemoteStateArg state);

extern const ipc::CommandEntry kRemoteHostsCommand;
extern const ipc::CommandEntry kRemoteHostSaveCommand;
extern const ipc::CommandEntry kRemoteHostRemoveCommand;
extern const ipc::CommandEntry kRemoteHostProbeCommand;
extern const ipc::CommandEntry kRemoteCheckoutsCommand;

}  // namespace tarn::remote
