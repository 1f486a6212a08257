/*
 * Wires MCP call approval into the running app: the rules, the ledger and the gate are built here
 * and shared through the app state. A change in the gate reaches one notifier, which passes the
 * session key first to the ledger and then to an event for the screens.
 */
#include "bots/commands/mcp_approval_setup.hpp"

#include <memory>

#include "base/events.hpp"
#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/held_call_ledger.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/model/mcp_approval_records.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

std::function<void(const std::string&)> mcp_approvals_emitter(AppHandle app) {
  return [app](const std::string& session) mutable {
    auto ref = bot_bridge::parse_bot_session_key(session);
    if (!ref) return;
    const McpApprovalsChanged payload{
        .bot = ref->bot_id,
        .conversation = {.kind = ref->is_channel ? ConversationKind::Channel : ConversationKind::Thread,
                         .id = ref->owner}};
    (void)events::emit_json(app, McpApprovalsChanged::kEventName, tarn_core::json::to_json(payload));
  };
}

void setup_mcp_approvals(AppHandle app, const std::filesystem::path& home) {
  app.state.manage(std::make_shared<approvals::ApprovalRules>(home / std::string(approvals::kRulesFileName)));
  auto gate = approvals::McpGate::create();
  auto ledger = std::make_shared<approvals::HeldCallLedger>(home / std::string(approvals::kLedgerFileName));
  app.state.manage(ledger);
  // Each change is written to the ledger before the screens hear of it.
  gate->set_change_notifier([emit = mcp_approvals_emitter(app), ledger,
                             weak = std::weak_ptr<approvals::McpGate>(gate)](const std::string& session) {
    // The gate holds this callback, so a shared pointer to it in the capture would keep the gate
    // alive for good. When the lock fails the ledger is left as it is, but the event still goes
    // out.
    if (auto held = weak.lock()) ledger->record(session, held->held_calls(session, held->now()));
    emit(session);
  });
  if (auto hub = app.state.try_get<tarn_core::agents::HookHub>()) hub->set_gate_handler(gate);
  // The move empties `gate`, so it comes after the notifier and the hub have been set up with it.
  app.state.manage(std::move(gate));
}

}  // namespace tarn::bots
