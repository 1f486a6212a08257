#pragma once
// The JSON answers of the member and worker tools, keys in their fixed order.
// Each writer is a pure function of its record.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "orchestration/worker_records.hpp"

namespace tarn::orchestration::tools {

/// A member as the tools show it (`memberId`, `agent`, `startWhenReleased` ...).
json::Value member_json(const team::TeamMember& member);
/// The member form, then `started` (the started-worker form, or false with `startError`).
json::Value added_member_json(const AddedMember& added);
/// `memberId`, `agent`, `worktree`.
json::Value started_worker_json(const StartedWorker& started);
/// `memberId`, `report`, `output` (its tail), `running`, `status` ("needs_you" spelling).
json::Value ask_answer_json(std::string_view member_id, const AskAnswer& answer);
/// `reports`, `memberId`, `running`, `status` ("needsYou" spelling), `output` (its tail).
json::Value worker_read_json(std::string_view member_id, const WorkerRead& read);
/// `messages` and `workers`.
json::Value check_answer_json(const std::vector<CheckMessage>& messages, const std::vector<CheckWorker>& workers);
/// `kind`, `memberId`, `body`.
json::Value check_message_json(const CheckMessage& message);
/// `memberId`, `role`, `agent`, `taskState` ("pending" when none), `running`.
json::Value check_worker_json(const CheckWorker& worker);
/// The last 8000 characters of a terminal text.
std::string output_tail(std::string_view text);
/// "working", "needsYou", "done", "idle", "unknown".
std::string_view agent_status_json(AgentStatus status);
/// "working", "needs_you", "done", "idle", "unknown".
std::string_view status_word(AgentStatus status);

}  // namespace tarn::orchestration::tools
