/*
 * Builds the state for remote hosts, keeps the routes and callbacks that other parts register in
 * it, and shuts it down. Setters and readers of these meet at `routes_lock_`. Functions that call
 * out copy the callbacks under that lock and run them after releasing it. new_remote_state
 * registers the first removal step itself, ahead of those its caller may add.
 */
#include "remote/remote_state.hpp"

namespace tarn::remote {

RemoteState::RemoteState(const std::filesystem::path& home, std::shared_ptr<persistence::AppDatabase> database,
                         std::optional<std::filesystem::path> resource_folder, server_connection::LinkTimings timings)
    : registry(home / "remote", std::move(database)) {
  connections.resource_folder = std::move(resource_folder);
  connections.timings = timings;
}

void RemoteState::set_agent_tools(std::shared_ptr<AgentToolRoute> route) {
  std::lock_guard lock(routes_lock_);
  // The first route stays for good, so callers that fetched it earlier and later hold the same
  // one.
  if (!agent_tools_) agent_tools_ = std::move(route);
}

std::shared_ptr<AgentToolRoute> RemoteState::agent_tools() const {
  std::lock_guard lock(routes_lock_);
  return agent_tools_;
}

void RemoteState::set_terminal_host(std::shared_ptr<RemoteTerminalHost> host) {
  std::lock_guard lock(routes_lock_);
  if (!terminal_host_) terminal_host_ = std::move(host);
}

std::shared_ptr<RemoteTerminalHost> RemoteState::terminal_host() const {
  std::lock_guard lock(routes_lock_);
  return terminal_host_;
}

void RemoteState::set_terminal_check(TerminalCheck check) {
  std::lock_guard lock(routes_lock_);
  if (!terminal_check_) terminal_check_ = std::move(check);
}

bool RemoteState::worktree_has_terminals(std::string_view worktree) const {
  TerminalCheck check;
  {
    // Copied so that the check runs unlocked: the mutex is not recursive, and a check that came
    // back to this object would otherwise block on itself.
    std::lock_guard lock(routes_lock_);
    check = terminal_check_;
  }
  return check && check(worktree);
}

void RemoteState::on_host_removed(HostRemoved step) {
  std::lock_guard lock(routes_lock_);
  host_removed_.push_back(std::move(step));
}

void RemoteState::host_removed(const std::string& host_id) const {
  std::vector<HostRemoved> steps;
  {
    std::lock_guard lock(routes_lock_);
    // Works on a copy, in the order of registration. A step added while these run is first called
    // at the next removal.
    steps = host_removed_;
  }
  for (const auto& step : steps) step(host_id);
}

void RemoteState::on_previews_stopped(PreviewsStopped step) {
  std::lock_guard lock(routes_lock_);
  previews_stopped_.push_back(std::move(step));
}

void RemoteState::previews_stopped() const {
  std::vector<PreviewsStopped> steps;
  {
    std::lock_guard lock(routes_lock_);
    steps = previews_stopped_;
  }
  for (const auto& step : steps) step();
}

std::shared_ptr<RemoteState> new_remote_state(const std::filesystem::path& home,
                                              std::shared_ptr<persistence::AppDatabase> database,
                                              std::optional<std::filesystem::path> resource_folder) {
  auto state = std::make_shared<RemoteState>(home, std::move(database), std::move(resource_folder),
                                             server_connection::timings_from_environment());
  // A removed host takes its shell terminal and its previews with it.
  state->on_host_removed([weak = std::weak_ptr<RemoteState>(state)](const std::string& host_id) {
    // The state stores this step itself, so a shared pointer in the capture would keep the state
    // alive forever. `held` keeps it in place while the step runs.
    auto held = weak.lock();
    if (!held) return;
    host_terminals::close_keyed_terminal(*held->host_terminals, "host:" + host_id);
    preview::stop_host_previews(held->previews, host_id);
  });
  return state;
}

void shutdown_remote(RemoteState& state) {
  server_connection::close_all_connections(state.connections);
  preview::stop_all_previews(state.previews);
  host_terminals::shutdown_remote_terminals(*state.host_terminals);
}

RemoteHost with_live_status(RemoteState& state, RemoteHost host) {
  std::shared_ptr<server_connection::ConnectionSlot> slot;
  {
    // The lock covers only the lookup; the shared pointer keeps the slot alive afterwards, even if
    // it leaves the map.
    std::lock_guard lock(state.connections.mutex);
    auto found = state.connections.slots.find(host.id);
    if (found != state.connections.slots.end()) slot = found->second;
  }
  // Status and detail come from a single read, so they belong together. Without a slot the host
  // goes back as it was passed in.
  if (slot) std::tie(host.status, host.connection_detail) = server_connection::read_status(*slot->status);
  return host;
}

}  // namespace tarn::remote
