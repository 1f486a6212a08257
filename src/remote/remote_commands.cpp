/*
 * Answers the window's requests about SSH hosts by joining the saved rows with the live
 * connections, and turns registry and connection errors into text. Saving and removing hold
 * `registry_lock` from their first lookup to the last connection change, so a row and its
 * connection cannot drift apart between two callers. Probing holds it just long enough to obtain
 * the host's slot and connects after releasing it. The entries at the end bind the functions to
 * command names.
 */
#include "remote/remote_commands.hpp"

#include <algorithm>

namespace tarn::remote {

std::expected<std::vector<RemoteHost>, std::string> remote_hosts(RemoteStateArg state) {
  auto hosts = registry::list_hosts(state->registry);
  if (!hosts) return std::unexpected(registry::fmt_registry_error(hosts.error()));
  // The registry lists hosts as offline and without detail, so the connection status has to be
  // filled in here.
  for (auto& host : *hosts) host = with_live_status(*state, std::move(host));
  return std::move(*hosts);
}

std::expected<RemoteHost, std::string> remote_host_save(const std::optional<std::string>& id, const std::string& label,
                                                        const std::string& alias,
                                                        const std::optional<std::string>& server_directory,
                                                        RemoteStateArg state) {
  std::lock_guard lock(state->registry_lock);
  std::optional<RemoteHost> previous;
  // The old row is read before saving because the save overwrites the server directory it is
  // compared with. The lock keeps another save from slipping in between.
  if (id) {
    auto found = registry::find_host(state->registry, *id);
    if (!found) return std::unexpected(std::move(found.error()));
    previous = std::move(*found);
  }
  auto saved = registry::save_host(state->registry, id, label, alias, server_directory);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Compares the stored values, not the raw argument: the registry trims its input, so " /srv/tarn
  // " over a saved "/srv/tarn" keeps the connection. A new label keeps it too.
  if (previous && previous->server_directory != saved->server_directory) {
    server_connection::forget_connection(state->connections, saved->id);
  }
  // Runs after the connection may have been dropped, so a changed directory is answered with the
  // host already offline.
  return with_live_status(*state, std::move(*saved));
}

std::expected<bool, std::string> remote_host_remove(const std::string& id, RemoteStateArg state) {
  bool deleted = false;
  {
    std::lock_guard lock(state->registry_lock);
    auto checkouts = registry::list_checkouts(state->registry);
    if (!checkouts) return std::unexpected(registry::fmt_registry_error(checkouts.error()));
    // The registry also refuses to delete a host that checkouts name; checking first gives the
    // user a sentence that says what to do. The lock is held until the deletion, so other holders
    // cannot change the registry in between.
    if (std::any_of(checkouts->begin(), checkouts->end(), [&](const RemoteWorkspace& c) { return c.host_id == id; })) {
      return std::unexpected(std::string("Remove this host's saved checkouts first"));
    }
    auto removed = registry::delete_host(state->registry, id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    deleted = *removed;
    if (deleted) {
      server_connection::forget_connection(state->connections, id);
      state->host_removed(id);
    }
    // With or without its row: a preview started while another window removed the host goes too.
    preview::stop_host_previews(state->previews, id);
  }
  // Outside the registry lock: the browser takes its own locks to close pages.
  state->previews_stopped();
  return deleted;
}

std::expected<void, std::string> remote_host_probe(const std::string& id, RemoteStateArg state) {
  if (auto found = registry::find_host(state->registry, id); !found) return std::unexpected(std::move(found.error()));
  // Shared ownership keeps the slot alive through the connection attempt, even if the host is
  // removed once the lock is released.
  std::shared_ptr<server_connection::ConnectionSlot> slot;
  {
    // Looked up again under the lock, so a host removed meanwhile gets no slot.
    std::lock_guard lock(state->registry_lock);
    auto host = registry::find_host(state->registry, id);
    if (!host) return std::unexpected(std::move(host.error()));
    slot = server_connection::slot_for_host(state->connections, *host);
  }
  // Connecting can take long, so it happens outside the registry lock and does not hold up saves
  // and removals. The `true` asks for an attempt despite any back-off.
  if (auto link = server_connection::connection_for_host(*slot, true); !link) {
    return std::unexpected(server_connection::fmt_connection_error(link.error()));
  }
  return {};
}

std::expected<std::vector<RemoteWorkspace>, std::string> remote_checkouts(RemoteStateArg state) {
  auto checkouts = registry::list_checkouts(state->registry);
  if (!checkouts) return std::unexpected(registry::fmt_registry_error(checkouts.error()));
  return std::move(*checkouts);
}

// In these entries `args` follows the order of the function's parameters, leaving out the state.
// Swapping two names would bind values to the wrong parameters.
constinit const ipc::CommandEntry kRemoteHostsCommand = ipc::command<&remote_hosts>(
    {.name = "remote_hosts",
     .run = ipc::RunMode::Blocking,
     .doc = "The saved SSH hosts in saved order, each with its connection's status.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteHostSaveCommand = ipc::command<&remote_host_save>(
    {.name = "remote_host_save",
     .args = {"id", "label", "alias", "server_directory"},
     .run = ipc::RunMode::Blocking,
     .doc = "Adds an SSH host (no id) or edits one; its alias cannot change.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteHostRemoveCommand = ipc::command<&remote_host_remove>(
    {.name = "remote_host_remove",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Removes an SSH host that has no saved checkouts; false when no host had that id.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteHostProbeCommand = ipc::command<&remote_host_probe>(
    {.name = "remote_host_probe",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Connects to the host's Tarn Server now, installing it when needed.",
     .failed_job_text = kRemoteJobFailed});
constinit const ipc::CommandEntry kRemoteCheckoutsCommand = ipc::command<&remote_checkouts>(
    {.name = "remote_checkouts",
     .run = ipc::RunMode::Blocking,
     .doc = "The checkouts saved on SSH hosts, in saved order.",
     .failed_job_text = kRemoteJobFailed});

}  // namespace tarn::remote
