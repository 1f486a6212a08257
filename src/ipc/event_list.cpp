/*
 * Holds the event table in static storage, with rows built from the payload types alone:
 * `event<P>()` takes the wire name from `P::kEventName` and stores the address of `describe<P>`
 * without calling it. A renamed event is therefore changed in its payload record.
 */
#include "ipc/event_list.hpp"

#include "changes/watch_state.hpp"
#include "config/config_store.hpp"
#include "ipc/type_entry.hpp"
#include "team/team_model.hpp"
#include "terminal/terminal_events.hpp"
#include "workspace/workspace_events.hpp"

namespace tarn::ipc {
namespace {

// One line per event, in the order the event set is filled.
constinit const EventEntry kEvents[] = {
    event<terminal::TerminalCreated>(),
    event<terminal::TerminalClosed>(),
    event<terminal::TerminalExit>(),
    event<terminal::AgentStatusChanged>(),
    event<terminal::TerminalTitleChanged>(),
    event<config::ConfigChanged>(),
    event<workspace::WorktreeCreated>(),
    event<tarn_core::watching::WorktreeChanged>(),
    event<changes::WorktreeChangesChanged>(),
    event<team::TeamChanged>(),
};

}  // namespace

// The view stays valid for the program's life.
std::span<const EventEntry> event_list() { return kEvents; }

}  // namespace tarn::ipc
