#pragma once
// The preview commands that need nothing of the built-in browser: starting a
// host's port preview, the listening ports of a remote worktree, and opening
// a preview in the system's browser. The rest sit with the browser.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::remote {

inline constexpr std::string_view kPreviewJobFailed = "The remote operation could not finish";

/// A preview of `remote_port` on the host, or the one already open.
std::expected<preview::RemotePreview, std::string> remote_preview_start(const std::string& host_id,
                                                                       std::uint16_t remote_port,
                                                                       ipc::State<RemoteState> state);
/// The TCP ports that listen in the remote worktree, as its host reports them.
std::expected<std::vector<std::uint16_t>, std::string> remote_worktree_ports(const std::string& worktree_path,
                                                                            ipc::State<RemoteState> state);
/// Hands a ready preview of the host to the system's default browser.
std::expected<void, std::string> remote_host_preview_open_external(const std::string& id, const std::string& host_id,
                                                                   ipc::State<RemoteState> state);

/// The host's ready preview `id`: "That preview is closed", "This preview is
/// not connected to the selected host", or the host lookup's text otherwise.
std::expected<preview::RemotePreview, std::string> resolve_host_preview(RemoteState& state, const std::string& id,
                                                                        const std::string& host_id);

extern const ipc::CommandEntry kRemotePreviewStartCommand;
extern const ipc::CommandEntry kRemoteWorktreePortsCommand;
extern const ipc::CommandEntry kRemoteHostPreviewOpenExternalCommand;

}  // namespace tarn::remote
