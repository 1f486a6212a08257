/*
 * Backs the preview commands: opening a preview of a host's port, listing the ports of a remote
 * worktree, and showing a ready preview in the browser. The functions turn a host id or worktree
 * path into what the lower layers need, a connection slot or a preview snapshot, and hand back
 * failures as text for the caller. The entries at the end bind three of the functions to their
 * command names.
 */
#include "remote/preview_commands.hpp"

#include "core/process.hpp"
#include "remote/registry.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"

namespace tarn::remote {

std::expected<preview::RemotePreview, std::string> remote_preview_start(const std::string& host_id,
                                                                       std::uint16_t remote_port,
                                                                       ipc::State<RemoteState> state) {
  // Declared outside the block so that the registry lock covers only the lookup of the host and
  // its slot. The preview is started after the lock is released, so other users of the registry do
  // not wait for it.
  std::shared_ptr<server_connection::ConnectionSlot> slot;
  {
    std::lock_guard lock(state->registry_lock);
    auto host = registry::find_host(state->registry, host_id);
    if (!host) return std::unexpected(std::move(host.error()));
    slot = server_connection::slot_for_host(state->connections, *host);
  }
  return preview::start_preview(state->previews, host_id, preview::slot_transport(std::move(slot)), remote_port);
}

std::expected<std::vector<std::uint16_t>, std::string> remote_worktree_ports(const std::string& worktree_path,
                                                                            ipc::State<RemoteState> state) {
  // The target carries both halves of the request: the slot to send on and the checkout that the
  // Ports operation is about. A path that does not resolve to an SSH worktree ends here, before
  // anything is sent.
  auto target = require_ssh_worktree(&*state, worktree_path);
  if (!target) return std::unexpected(std::move(target.error()));
  auto ports = server_connection::call<std::vector<std::uint16_t>>(
      *target->slot, remote_wire::Request{remote_wire::request::Worktree{target->checkout.checkout,
                                                                         remote_wire::operation::Ports{}}});
  if (!ports) return std::unexpected(server_connection::fmt_connection_error(ports.error()));
  return std::move(*ports);
}

// Finds the preview `id` and accepts it only if it belongs to `host_id` and is Ready. An unknown
// host or preview gives the error of its own lookup.
std::expected<preview::RemotePreview, std::string> resolve_host_preview(RemoteState& state, const std::string& id,
                                                                        const std::string& host_id) {
  auto host = registry::find_host(state.registry, host_id);
  if (!host) return std::unexpected(std::move(host.error()));
  auto snapshot = preview::preview_snapshot(state.previews, id);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Both mismatches share one message: a preview made for host "a" but asked for with "b" is
  // refused just like one of the right host that is not Ready.
  if (snapshot->host_id != host->id || snapshot->state != preview::RemotePreviewState::Ready) {
    return std::unexpected(std::string("This preview is not connected to the selected host"));
  }
  return std::move(*snapshot);
}

std::expected<void, std::string> remote_host_preview_open_external(const std::string& id, const std::string& host_id,
                                                                   ipc::State<RemoteState> state) {
  auto resolved = resolve_host_preview(*state, id, host_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  tarn_core::process::Command opener{.program = "xdg-open", .args = {resolved->url}};
  // The command waits for xdg-open to finish, so the limit keeps a hanging opener from holding it
  // longer than 30 s.
  opener.time_limit = std::chrono::seconds(30);
  auto ran = tarn_core::process::run(opener);
  // Two different failures: here the opener could not be run to its end, while the next line
  // handles one that ran and reported failure.
  if (!ran) return std::unexpected("Could not open the browser: " + ran.error().message);
  if (!ran->success()) return std::unexpected(std::string("The system browser could not open the preview"));
  return {};
}

// The names in `args` follow the order of the function's parameters; the state parameter has no
// name here. With constinit the entry is initialised before any dynamic initialisation runs.
constinit const ipc::CommandEntry kRemotePreviewStartCommand = ipc::command<&remote_preview_start>(
    {.name = "remote_preview_start",
     .args = {"host_id", "remote_port"},
     .run = ipc::RunMode::Blocking,
     .doc = "Makes a port of the host reachable on 127.0.0.1, or answers the preview already open for it.",
     .failed_job_text = kPreviewJobFailed});
constinit const ipc::CommandEntry kRemoteWorktreePortsCommand = ipc::command<&remote_worktree_ports>(
    {.name = "remote_worktree_ports",
     .args = {"worktree_path"},
     .run = ipc::RunMode::Blocking,
     .doc = "The TCP ports that listen in a remote worktree.",
     .failed_job_text = kPreviewJobFailed});
constinit const ipc::CommandEntry kRemoteHostPreviewOpenExternalCommand =
    ipc::command<&remote_host_preview_open_external>(
        {.name = "remote_host_preview_open_external",
         .args = {"id", "host_id"},
         .run = ipc::RunMode::Blocking,
         .doc = "Opens a ready preview of the host in the system's browser.",
         .failed_job_text = kPreviewJobFailed});

}  // namespace tarn::remote
