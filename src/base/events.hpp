#pragma once
// The typed events the backend sends to the UI: 27 fixed names, installed
// into the event registry by the first step of setup, before any emitter runs.
//
// A payload record names its event with a constant member:
//   struct TerminalExit { static constexpr std::string_view kEventName = "terminal-exit"; ... };
// and is written to JSON by the one JSON layer.

#include <array>
#include <expected>
#include <map>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"

namespace tarn::events {

/// The 28 event names in the order start-up fills the event set from the
/// catalogue's event list (app/event_list.cpp), for the layers below it.
inline constexpr std::array<std::string_view, 28> kEventNames = {
    "terminal-created",          "terminal-closed",         "terminal-exit",
    "agent-status-changed",      "terminal-title-changed",  "config-changed",
    "worktree-changed",          "worktree-changes-changed", "worktree-created",
    "browser-state-changed",     "browser-pages-changed",   "browser-thumbnail-changed",
    "browser-agent-activity",    "browser-agent-released",  "browser-control-changed",
    "browser-engine-progress",   "update-status-changed",   "chat-gpt-auth-changed",
    "bot-reply-delta",           "bot-turns-changed",       "bot-activity-changed",
    "bot-commands-changed",      "bot-connections-changed", "channel-status",
    "chat-message-added",        "mcp-approvals-changed",   "team-changed",
    "terminal-output-dropped",
};

/// The kebab-case event name of a record name: "ChatGptAuthChanged" -> "chat-gpt-auth-changed".
std::string event_name_from_record(std::string_view record_name);

/// The collected event set, sorted by name.
struct EventSet {
  std::set<std::string, std::less<>> names;
};

/// Fills the event set with `names` in order. A name already present stops
/// start-up with "Another event with name {} is already registered!".
EventSet build_event_set(std::span<const std::string_view> names);

/// The installed names, read on every emit and written once by setup.
class EventRegistry {
 public:
  void install(const EventSet& set);
  bool contains(std::string_view name) const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<std::string, std::less<>> names_;
};

/// First action of setup: creates the registry in the state registry when
/// missing and adds every name of `set`.
void install_event_set(StateRegistry& state, const EventSet& set);

/// The installed name of an event. Ends the process when the registry is
/// missing or the event was left out of the set: both are programming errors.
std::string_view event_name_of(const StateRegistry& state, std::string_view name);

/// Hands an event's payload JSON to the shell. Callers drop the error.
std::expected<void, std::string> emit_json(AppHandle& app, std::string_view name, std::string payload_json);

}  // namespace tarn::events
