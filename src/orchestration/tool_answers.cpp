/*
 * Turns member, worker, question and message records into the JSON that the tools answer with.
 * Bigger forms are built from smaller ones: added_member_json extends the member form, and
 * check_answer_json collects message and worker forms. Absent optional values mostly become null,
 * so their keys stay present. Terminal text goes through output_tail, and a status gets one of two
 * spellings depending on the tool.
 */
#include "orchestration/tool_answers.hpp"

#include "orchestration/text_units.hpp"

namespace tarn::orchestration::tools {
namespace {

namespace harness = tarn_core::agents::harness;

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value agent_text(const std::optional<HarnessId>& agent) {
  return agent ? json::Value(harness::harness_id_str(*agent)) : json::Value(nullptr);
}

json::Array texts(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

}  // namespace

json::Value member_json(const team::TeamMember& m) {
  return json::Object{
      {"memberId", m.id},
      {"parentId", optional_text(m.parent_id)},
      {"kind", m.kind == team::TeamMemberKind::Bot ? "bot" : "agent"},
      {"role", m.role},
      {"orchestrator", m.orchestrator},
      {"agent", agent_text(m.harness)},
      {"worktree", m.worktree},
      {"task", m.task},
      {"acceptance", m.acceptance},
      {"taskState", m.task_state ? json::Value(team::task_state_text(*m.task_state)) : json::Value(nullptr)},
      {"dependsOn", texts(m.depends_on)},
      {"executionWorktree", optional_text(m.execution_worktree)},
      {"dispatchState",
       m.dispatch_state ? json::Value(team::dispatch_state_text(*m.dispatch_state)) : json::Value(nullptr)},
      {"workerState", optional_text(m.worker_state)},
      {"startWhenReleased", m.start_when_released},
  };
}

// Extends the member form in place, so the start keys come last. If no start was attempted,
// neither branch applies and the plain member form is returned without a started key.
json::Value added_member_json(const AddedMember& added) {
  json::Value out = member_json(added.member);
  // Refers to the object inside the value being returned, so the appends below change that value
  // directly.
  json::Object& object = *out.as_object();
  if (const auto* failed = std::get_if<StartFailed>(&added.outcome)) {
    object.append("started", false);
    object.append("startError", failed->text);
  } else if (const auto* started = std::get_if<StartedWorker>(&added.outcome)) {
    // On success started holds an object, on failure it is false. Readers have to handle both
    // types under the same key.
    object.append("started", started_worker_json(*started));
  }
  return out;
}

json::Value started_worker_json(const StartedWorker& started) {
  return json::Object{{"memberId", started.member_id},
                      {"agent", harness::harness_id_str(started.agent)},
                      {"worktree", started.worktree}};
}

// Uses status_word, so a waiting agent reads "needs_you" here, while worker_read_json gives
// "needsYou" for the same state.
json::Value ask_answer_json(std::string_view member_id, const AskAnswer& answer) {
  return json::Object{
      {"memberId", member_id},
      {"report", optional_text(answer.report)},
      {"output", output_tail(answer.output)},
      {"running", answer.running},
      {"status", answer.status ? json::Value(status_word(*answer.status)) : json::Value(nullptr)},
  };
}

json::Value worker_read_json(std::string_view member_id, const WorkerRead& read) {
  return json::Object{
      {"reports", texts(read.reports)},
      {"memberId", member_id},
      {"running", read.running},
      {"status", read.status ? json::Value(agent_status_json(*read.status)) : json::Value(nullptr)},
      {"output", output_tail(read.output)},
  };
}

json::Value check_message_json(const CheckMessage& message) {
  return json::Object{{"kind", message.kind}, {"memberId", message.member_id}, {"body", message.body}};
}

// A missing task state is written as "pending" here, whereas member_json writes null for it.
json::Value check_worker_json(const CheckWorker& worker) {
  const auto& m = worker.member;
  return json::Object{
      {"memberId", m.id},
      {"role", m.role},
      {"agent", agent_text(m.harness)},
      {"taskState", team::task_state_text(m.task_state.value_or(team::TaskState::Pending))},
      {"running", worker.running},
  };
}

json::Value check_answer_json(const std::vector<CheckMessage>& messages, const std::vector<CheckWorker>& workers) {
  json::Array message_list;
  for (const auto& message : messages) message_list.push_back(check_message_json(message));
  json::Array worker_list;
  for (const auto& worker : workers) worker_list.push_back(check_worker_json(worker));
  return json::Object{{"messages", std::move(message_list)}, {"workers", std::move(worker_list)}};
}

// Copies the tail, because last returns a view into the caller's text. A text of 8001 characters
// loses its first one.
std::string output_tail(std::string_view text) { return std::string(text_units::last(text, 8000)); }

std::string_view agent_status_json(AgentStatus status) {
  // There is no default case, so compilers can warn when a new status is not handled. The return
  // after the switch covers values outside the enumerators.
  switch (status) {
    case AgentStatus::Working: return "working";
    case AgentStatus::NeedsYou: return "needsYou";
    case AgentStatus::Done: return "done";
    case AgentStatus::Idle: return "idle";
    case AgentStatus::Unknown: return "unknown";
  }
  return "unknown";
}

// Differs from agent_status_json in one word only, so a new status needs to be added just there.
std::string_view status_word(AgentStatus status) {
  return status == AgentStatus::NeedsYou ? "needs_you" : agent_status_json(status);
}

}  // namespace tarn::orchestration::tools
