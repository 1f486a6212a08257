/*
 * Holds the table of typed events, one entry made from each payload type, and hands the whole
 * table out through a single accessor. The table is constant-initialised, so it is complete before
 * any dynamic initialiser runs, and it can be read from several threads without a lock. Position
 * matters as well as presence: the event set is filled in table order, and the last entry lies
 * past the catalogue, so a new catalogue event goes above it.
 */
#include "app/event_list.hpp"

#include "browser/agent_browser_bridge.hpp"
#include "browser/browser_state.hpp"
#include "browser/engine_commands.hpp"
#include "bots/accounts/chatgpt_records.hpp"
#include "bots/model/bot_events.hpp"
#include "bots/model/mcp_approval_records.hpp"
#include "changes/watch_state.hpp"
#include "config/config_store.hpp"
#include "ipc/type_entry.hpp"
#include "team/team_model.hpp"
#include "terminal/terminal_events.hpp"
#include "updates/update_events.hpp"
#include "workspace/workspace_events.hpp"

namespace tarn {
namespace {

// One line per event, in the order the event set is filled.
constinit const ipc::EventEntry kEvents[] = {
    ipc::event<terminal::TerminalCreated>(),
    ipc::event<terminal::TerminalClosed>(),
    ipc::event<terminal::TerminalExit>(),
    ipc::event<terminal::AgentStatusChanged>(),
    ipc::event<terminal::TerminalTitleChanged>(),
    ipc::event<config::ConfigChanged>(),
    ipc::event<tarn_core::watching::WorktreeChanged>(),
    ipc::event<changes::WorktreeChangesChanged>(),
    ipc::event<workspace::WorktreeCreated>(),
    ipc::event<browser::BrowserStateChanged>(),
    ipc::event<browser::BrowserPagesChanged>(),
    ipc::event<browser::BrowserThumbnailChanged>(),
    ipc::event<browser::BrowserAgentActivity>(),
    ipc::event<browser::BrowserAgentReleased>(),
    ipc::event<browser::BrowserControlChanged>(),
    ipc::event<browser::BrowserEngineProgress>(),
    ipc::event<updates::UpdateStatusChanged>(),
    ipc::event<bots::chatgpt_login::ChatGptAuthChanged>(),
    ipc::event<bots::BotReplyDelta>(),
    ipc::event<bots::BotTurnsChanged>(),
    ipc::event<bots::BotActivityChanged>(),
    ipc::event<bots::BotCommandsChanged>(),
    ipc::event<bots::BotConnectionsChanged>(),
    ipc::event<bots::ChannelStatus>(),
    ipc::event<bots::ChatMessageAdded>(),
    ipc::event<bots::McpApprovalsChanged>(),
    ipc::event<team::TeamChanged>(),
    // Past the catalogue: a terminal view told that output was dropped.
    ipc::event<terminal::TerminalOutputDropped>(),
};

}  // namespace

// The span points straight at the array, which has static storage, so a caller may keep it for the
// life of the process. Its length comes from the array bound: a new line in the table needs no
// count changed here.
std::span<const ipc::EventEntry> event_list() { return kEvents; }

}  // namespace tarn
