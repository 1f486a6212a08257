#include "bots/approvals/mcp_gate.hpp"

#include <algorithm>

#include "bots/approvals/server_target.hpp"
#include "core/agents/hook_files.hpp"
#include "core/agents/hook_relay.hpp"
#include "core/log.hpp"

namespace tarn::bots::approvals {
namespace {

namespace json = tarn_core::json;
using tarn_core::agents::GateDecision;

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::mcp_gate";
constexpr std::string_view kActionsServer = "tarn-actions";

// Members ordered by their names byte by byte at every depth; arrays keep their order.
json::Value canonical(const json::Value& value) {
  if (const json::Array* array = value.as_array()) {
    json::Array out;
    out.reserve(array->size());
    for (const json::Value& element : *array) out.push_back(canonical(element));
    return out;
  }
  if (const json::Object* object = value.as_object()) {
    std::vector<const json::Object::Member*> members;
    members.reserve(object->size());
    for (const json::Object::Member& member : *object) members.push_back(&member);
    std::ranges::sort(members, [](const auto* a, const auto* b) { return a->first < b->first; });
    json::Object out;
    out.reserve(members.size());
    for (const json::Object::Member* member : members) out.append(member->first, canonical(member->second));
    return out;
  }
  return value;
}

GateDecision refuse(std::string_view reason) { return GateDecision{.reason = std::string(reason), .allow = false}; }
GateDecision permit(std::string_view reason) { return GateDecision{.reason = std::string(reason), .allow = true}; }

// "Bash" is the actions server's; otherwise "mcp__<server>__<tool>", split at the first "__".
std::optional<std::pair<std::string, std::string>> server_and_tool(const std::string& name) {
  if (name == "Bash") return std::pair{std::string(kActionsServer), name};
  constexpr std::string_view prefix = "mcp__";
  if (name.size() <= 4 || !name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  const std::size_t split = rest.find("__");
  if (split == std::string_view::npos || split == 0 || split + 2 >= rest.size()) return std::nullopt;
  return std::pair{std::string(rest.substr(0, split)), std::string(rest.substr(split + 2))};
}

}  // namespace

std::string connection_digest(std::string_view server, const json::Value& config) {
  json::Object identity;
  identity.append("name", json::Value(server));
  identity.append("config", canonical(config));
  return tarn_core::agents::hook_files::sha256_hex(json::write(identity));
}

bool connection_matches(std::string_view server, const json::Value& config, std::string_view recorded) {
  return connection_digest(server, config) == recorded;
}

std::string call_fingerprint(std::string_view session, std::string_view connection, std::string_view tool,
                             const json::Value& arguments) {
  json::Object call;
  call.append("session", json::Value(session));
  call.append("connection", json::Value(connection));
  call.append("tool", json::Value(tool));
  call.append("input", canonical(arguments));
  return tarn_core::agents::hook_files::sha256_hex(json::write(call));
}

TurnChecks build_server_checks(const std::vector<std::pair<std::string, StoredRule>>& chosen,
                               const std::map<std::string, json::Value>& configured) {
  TurnChecks checks;
  for (const auto& [server, rule] : chosen) {
    auto entry = configured.find(server);
    if (entry == configured.end()) continue;
    checks[server] = ServerCheck{.rule = rule,
                                 .connection = connection_digest(server, entry->second),
                                 .target = server_target(entry->second)};
  }
  return checks;
}

McpGate::Registration::Registration(std::shared_ptr<McpGate> gate, std::string session)
    : gate_(std::move(gate)), session_(std::move(session)) {}

McpGate::Registration::~Registration() { gate_->forget_turn(session_); }

std::shared_ptr<McpGate> McpGate::create(std::function<GateInstant()> clock) {
  return std::shared_ptr<McpGate>(new McpGate(std::move(clock)));
}

GateDecision McpGate::decide(const std::string& session_id, const json::Value& payload) {
  return decide_tool_call(session_id, payload);
}

GateDecision McpGate::decide_tool_call(const std::string& session, const json::Value& hook) {
  const GateInstant now = clock_();
  const json::Object* fields = hook.as_object();
  const json::Value* event = fields ? fields->find("hook_event_name") : nullptr;
  if (event && event->as_string() && *event->as_string() == tarn_core::agents::hook_relay::kPermissionRequestEvent) {
    return decide_permission(session, *fields);
  }
  const json::Value* name = fields ? fields->find("tool_name") : nullptr;
  if (!name || !name->is_string()) return refuse(kNotMcpCall);
  auto call = server_and_tool(*name->as_string());
  if (!call) return refuse(kNotMcpCall);
  const auto& [server, tool] = *call;

  ServerCheck check;
  CommandCheck commands;
  ToolCallOf tool_calls;
  bool checked = false;
  {
    std::lock_guard lock(turns_mutex_);
    auto turn = turns_.find(session);
    if (turn == turns_.end()) return refuse(kNoTurnCheck);
    auto found = turn->second.servers.find(server);
    if (found != turn->second.servers.end()) {
      check = found->second;
      checked = true;
    }
    commands = turn->second.commands;
    tool_calls = turn->second.tool_calls;
  }
  const bool shell = *name->as_string() == "Bash";
  const json::Value* input = fields->find("tool_input");
  const json::Object* input_fields = input ? input->as_object() : nullptr;
  const json::Value* command = input_fields ? input_fields->find("command") : nullptr;
  // A command that may run goes with the tool call it makes, which only the
  // hub can run for it.
  const auto with_pass = [&](GateDecision decision) {
    if (!shell || !decision.allow || !tool_calls || !command || !command->is_string()) return decision;
    auto call = tool_calls(*command->as_string());
    if (!call) return decision;
    if (!*call) return refuse(call->error());
    decision.pass = std::move(**call);
    return decision;
  };
  // In Ask mode the person answers for every shell command, seeing it whole;
  // otherwise the turn's command check alone decides.
  if (shell && !checked) {
    if (!commands) return refuse(kNoCommandCheck);
    if (!command || !command->is_string()) return refuse(kNoCommand);
    if (auto admitted = commands(*command->as_string()); !admitted) return refuse(admitted.error());
    return with_pass(permit(kCommandAdmitted));
  }
  if (!checked) return refuse(kNoServerCheck);
  // A name the server does not offer exactly may still reach a named tool
  // (servers may read names loosely), so it asks rather than runs.
  if (!check.asks(tool)) return permit(kToolNotNamed);

  const json::Value* arguments = input;
  if (!arguments) return refuse(kNoArguments);
  std::string fingerprint = call_fingerprint(session, check.connection, tool, *arguments);
  {
    std::lock_guard lock(store_mutex_);
    drop_expired(now);
    if (approvals_.erase(fingerprint) > 0) {
      // The relay runs the call only on this word of the gate's; the engine
      // may ask once more before a command, for what it writes.
      auto& passes = shell ? permission_passes_ : relay_passes_;
      passes[fingerprint] = RelayPass{session, now + kRelayPassLife};
      return with_pass(permit(kApprovedCall));
    }
    if (!held_.contains(fingerprint) && held_.size() < kMaxHeldCalls) {
      HeldCall held{.fingerprint = fingerprint,
                    .session = session,
                    .server = server,
                    .target = check.target,
                    .connection = check.connection,
                    .tool = tool,
                    .arguments = *arguments,
                    .created = now};
      held_.emplace(std::move(fingerprint), std::move(held));
    }
  }
  notify(session);
  tarn_core::log::info(kLogTarget, "an MCP call of a bot waits for the person's answer: {}/{}", server, tool);
  return refuse(kNeedsApproval);
}

std::unique_ptr<McpGate::Registration> McpGate::register_turn(const std::string& session, TurnChecks checks,
                                                              CommandCheck commands, ToolCallOf tool_calls) {
  {
    std::lock_guard lock(turns_mutex_);
    turns_[session] = Turn{std::move(checks), std::move(commands), std::move(tool_calls)};
  }
  return std::make_unique<Registration>(shared_from_this(), session);
}

std::expected<void, std::string> McpGate::admit_relayed_call(const std::string& session, const std::string& server,
                                                             const std::string& tool, const json::Value& arguments) {
  const GateInstant now = clock_();
  ServerCheck check;
  {
    std::lock_guard lock(turns_mutex_);
    auto turn = turns_.find(session);
    if (turn == turns_.end()) return std::unexpected(std::string(kNoTurnCheck));
    auto found = turn->second.servers.find(server);
    if (found == turn->second.servers.end()) return {};
    check = found->second;
  }
  if (!check.asks(tool)) return {};
  const std::string fingerprint = call_fingerprint(session, check.connection, tool, arguments);
  std::lock_guard lock(store_mutex_);
  drop_expired(now);
  if (relay_passes_.erase(fingerprint) > 0) return {};
  tarn_core::log::info(kLogTarget, "an MCP call of a bot that the approval check did not let through was refused: {}/{}",
                       server, tool);
  return std::unexpected(std::string(kNotLetThrough));
}

GateDecision McpGate::decide_permission(const std::string& session, const json::Object& hook) {
  const GateInstant now = clock_();
  const json::Value* name = hook.find("tool_name");
  const json::Value* input = hook.find("tool_input");
  if (!name || !name->as_string() || *name->as_string() != "Bash" || !input) return refuse(kEngineAsks);
  ServerCheck check;
  {
    std::lock_guard lock(turns_mutex_);
    auto turn = turns_.find(session);
    if (turn == turns_.end()) return refuse(kNoTurnCheck);
    auto found = turn->second.servers.find(std::string(kActionsServer));
    // Only where the person answers for each command did anyone approve one.
    if (found == turn->second.servers.end()) return refuse(kEngineAsks);
    check = found->second;
  }
  const std::string fingerprint = call_fingerprint(session, check.connection, "Bash", *input);
  std::lock_guard lock(store_mutex_);
  drop_expired(now);
  if (permission_passes_.erase(fingerprint) > 0) return permit(kApprovedCall);
  return refuse(kEngineAsks);
}

void McpGate::forget_turn(const std::string& session) {
  {
    std::lock_guard lock(turns_mutex_);
    turns_.erase(session);
  }
  std::lock_guard lock(store_mutex_);
  const auto of_session = [&](const auto& entry) { return entry.second.session == session; };
  std::erase_if(relay_passes_, of_session);
  std::erase_if(permission_passes_, of_session);
}

bool McpGate::answer_held_call(const std::string& session, const std::string& id, ApprovalDecision decision,
                               GateInstant now) {
  {
    std::lock_guard lock(store_mutex_);
    drop_expired(now);
    auto held = held_.find(id);
    if (held == held_.end() || held->second.session != session) return false;
    held_.erase(held);
    if (decision == ApprovalDecision::Approve) approvals_[id] = now + kApprovalLife;
  }
  notify(session);
  return true;
}

std::vector<HeldCall> McpGate::held_calls(const std::string& session, GateInstant now) {
  std::vector<HeldCall> out;
  {
    std::lock_guard lock(store_mutex_);
    drop_expired(now);
    for (const auto& [fingerprint, held] : held_) {
      if (held.session == session) out.push_back(held);
    }
  }
  std::ranges::sort(out, [](const HeldCall& a, const HeldCall& b) { return a.created < b.created; });
  return out;
}

std::optional<HeldCall> McpGate::held_call(const std::string& session, const std::string& id, GateInstant now) {
  std::lock_guard lock(store_mutex_);
  drop_expired(now);
  auto held = held_.find(id);
  if (held == held_.end() || held->second.session != session) return std::nullopt;
  return held->second;
}

void McpGate::set_change_notifier(Notifier notifier) {
  std::lock_guard lock(notifier_mutex_);
  if (!notifier_) notifier_ = std::make_shared<const Notifier>(std::move(notifier));
}

// A call is dropped once it waited more than 86399 whole seconds; an approval once now reaches its expiry.
void McpGate::drop_expired(GateInstant now) {
  std::erase_if(held_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.created) >= kHeldCallLife;
  });
  std::erase_if(approvals_, [&](const auto& entry) { return entry.second <= now; });
  std::erase_if(relay_passes_, [&](const auto& entry) { return entry.second.expires <= now; });
  std::erase_if(permission_passes_, [&](const auto& entry) { return entry.second.expires <= now; });
}

void McpGate::notify(const std::string& session) const {
  std::shared_ptr<const Notifier> notifier;
  {
    std::lock_guard lock(notifier_mutex_);
    notifier = notifier_;
  }
  if (notifier && *notifier) (*notifier)(session);
}

}  // namespace tarn::bots::approvals
