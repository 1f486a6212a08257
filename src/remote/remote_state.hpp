#pragma once
// The desktop's state for SSH hosts, built once at setup and kept for the
// life of the process: the host registry in app.db, one connection slot per
// host, the registry lock that makes its read-modify-write steps atomic, the
// checkout use counts of terminals, and the routes into the parts above this
// folder (the hook hub, the terminal manager) that their owners register.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/app_database.hpp"
#include "remote/agent_tool_relay.hpp"
#include "remote/host_terminals.hpp"
#include "remote/previews.hpp"
#include "remote/pty_link.hpp"
#include "remote/registry.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote {

class RemoteState {
 public:
  /// Touches neither the database nor the files: the registry checks its
  /// legacy files at its first operation.
  RemoteState(const std::filesystem::path& home, std::shared_ptr<persistence::AppDatabase> database,
              std::optional<std::filesystem::path> resource_folder,
              server_connection::LinkTimings timings = server_connection::LinkTimings{});
  RemoteState(const RemoteState&) = delete;
  RemoteState& operator=(const RemoteState&) = delete;

  RemoteRegistry registry;
  server_connection::ConnectionRegistry connections;
  /// Held around each read-modify-write of the registry; taken before the
  /// database's own lock, and before the slots' and the use counts' locks.
  std::mutex registry_lock;

  /// Terminal sessions in each checkout, by checkout id; a checkout with an
  /// entry cannot be forgotten.
  std::mutex checkout_uses_lock;
  std::map<std::string, std::size_t, std::less<>> checkout_uses;

  /// The Remote view's host shells and install terminals.
  const std::shared_ptr<host_terminals::RemoteTerminalRegistry> host_terminals =
      std::make_shared<host_terminals::RemoteTerminalRegistry>();
  /// The port previews of every host.
  preview::PreviewTable previews;

  /// Set once by the hook hub's owner; a later one is dropped.
  void set_agent_tools(std::shared_ptr<AgentToolRoute> route);
  /// The hub's tool route, or null before it is registered.
  std::shared_ptr<AgentToolRoute> agent_tools() const;
  /// Set once by the terminal manager's owner; a later one is dropped.
  void set_terminal_host(std::shared_ptr<RemoteTerminalHost> host);
  std::shared_ptr<RemoteTerminalHost> terminal_host() const;

  /// Whether the terminal manager still holds a terminal in the worktree
  /// ("tarn-ssh://" and a checkout id); set once by its owner.
  using TerminalCheck = std::function<bool(std::string_view worktree)>;
  void set_terminal_check(TerminalCheck check);
  /// False before a check is registered.
  bool worktree_has_terminals(std::string_view worktree) const;

  /// What the parts above do once a host is deleted (its sidebar icon, its
  /// terminals and previews); each registers its own step at setup.
  using HostRemoved = std::function<void(const std::string& host_id)>;
  void on_host_removed(HostRemoved step);
  void host_removed(const std::string& host_id) const;

  /// What the parts above do once previews were stopped (the browser closes
  /// the pages that showed them); each registers its own step at setup.
  using PreviewsStopped = std::function<void()>;
  void on_previews_stopped(PreviewsStopped step);
  void previews_stopped() const;

 private:
  mutable std::mutex routes_lock_;
  std::shared_ptr<AgentToolRoute> agent_tools_;
  std::shared_ptr<RemoteTerminalHost> terminal_host_;
  TerminalCheck terminal_check_;
  std::vector<HostRemoved> host_removed_;
  std::vector<PreviewsStopped> previews_stopped_;
};

/// The state on the home folder (its legacy files in "remote" there), the
/// shared app database and the folder that holds "remote-server", if known.
std::shared_ptr<RemoteState> new_remote_state(const std::filesystem::path& home,
                                              std::shared_ptr<persistence::AppDatabase> database,
                                              std::optional<std::filesystem::path> resource_folder);

/// At exit: closes every host's connection, so each link ends its ssh, then
/// stops every preview and the host terminals (waiting up to a second for them).
void shutdown_remote(RemoteState& state);

/// The saved host with the live status and detail of its connection laid
/// over it; offline without detail when it has no slot yet.
RemoteHost with_live_status(RemoteState& state, RemoteHost host);

}  // namespace tarn::remote
