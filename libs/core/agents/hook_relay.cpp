/*
 * Relays one hook event or gate question between an agent engine and the hub: JSON is read from
 * the input stream, wrapped with the session id, posted over the hub's socket, and answered with
 * one JSON line. `run_hook_relay` picks the mode from the second argument, and both modes share
 * the input, access and body helpers. They differ on failure: the report mode still prints an
 * empty object, while the gate mode refuses unless a complete, well-formed answer admits the call.
 */
#include "core/agents/hook_relay.hpp"

#include <chrono>

#include "core/agents/harness.hpp"
#include "core/agents/hook_records.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_client.hpp"
#include "core/agents/tool_pass.hpp"
#include "core/json.hpp"

namespace tarn_core::agents::hook_relay {
namespace {

using namespace std::chrono_literals;

// Built only when both parts were found, so code holding one needs no further check of either.
struct HubAccess {
  std::string session_id;
  hub_address::HubEndpoint endpoint;
};

// Complete only with all three variables; read in the order session, token, socket.
std::optional<HubAccess> hub_access() {
  auto session = hub_address::session_id_from_env();
  if (!session) return std::nullopt;
  auto endpoint = hub_address::endpoint_from_env();
  if (!endpoint) return std::nullopt;
  return HubAccess{std::move(*session), std::move(*endpoint)};
}

// Standard input up to the limit; the empty text on a read error or bad UTF-8.
std::string read_input(std::FILE* in) {
  std::string text;
  char buffer[65536];
  while (text.size() < kInputLimit) {
    // Capping the request keeps the text from ever passing the limit: with 10 bytes left, `fread`
    // is asked for 10, not 65536. Longer input is cut there, not rejected.
    const std::size_t want = std::min(sizeof buffer, kInputLimit - text.size());
    const std::size_t got = std::fread(buffer, 1, want, in);
    text.append(buffer, got);
    // A short count means end of input or an error, and only `ferror` tells them apart. On an
    // error the bytes already read are dropped too, so half a document is never used.
    if (got < want) {
      if (std::ferror(in)) return {};
      break;
    }
  }
  return hub_address::is_utf8(text) ? text : std::string();
}

std::optional<json::Value> parse_input(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The JSON keys come from the `Mapping` of `Envelope`, so a change there changes the body of both
// the report and the gate request.
std::string report_body(const std::string& session, const std::string& harness, const json::Value& payload) {
  return json::to_json(Envelope{session, harness, payload});
}

// Any 2xx status counts as delivered. One read of at most 16 bytes is enough, since the prefix
// compared is the first 10 characters of the status line.
bool deliver_to_hub(const HubAccess& access, const std::string& body) {
  const std::string request = hub_client::build_request("/agent-hook", "Content-Type: application/json",
                                                        "X-Tarn-Token: " + access.endpoint.token, body);
  auto answer = hub_client::exchange(access.endpoint.socket, request,
                                     {.write_limit = 1s, .read_limit = 1s, .read_at_most = 16, .single_read = true,
                                      .door = access.endpoint.door});
  return answer && answer->starts_with("HTTP/1.1 2");
}

// The arguments are program, mode, harness and an optional event name. With an event name, missing
// or unusable input still yields a report: event `X` and no payload give
// `{"hook_event_name":"X"}`. A name already in the payload wins over the argument.
int hook_mode(const std::vector<std::string>& args, const RelayIo& io) {
  const std::string harness = args.size() > 2 ? args[2] : std::string();
  const std::optional<std::string> event = args.size() > 3 ? std::optional<std::string>(args[3]) : std::nullopt;
  std::optional<json::Value> payload = parse_input(read_input(io.in));
  // The code below dereferences `as_object()` unchecked, so any other JSON kind has to be dropped
  // first.
  if (payload && !payload->is_object()) payload.reset();
  if (!payload && event) payload = json::Object{};
  if (payload && event && payload->as_object()->find("hook_event_name") == nullptr) {
    payload->as_object()->append("hook_event_name", *event);
  }

  bool lost = false;
  if (const auto id = harness::parse_harness_id(harness); payload && id) {
    const auto access = hub_access();
    bool delivered = access && deliver_to_hub(*access, report_body(access->session_id, harness, *payload));
    // The session is read again because `access` is also empty when only the endpoint is missing,
    // and the fallback needs just the session and the daemon directory variable.
    if (!delivered && io.fallback) {
      auto session = hub_address::session_id_from_env();
      const char* daemon = std::getenv(hub_address::kDaemonDirVar);
      if (session && daemon != nullptr) delivered = io.fallback(*session, harness, json::write(*payload));
    }
    // Only Tarn's plugins read the exit code; an agent would show a failed
    // hook command to the person.
    lost = !delivered && (*id == HarnessId::Opencode || *id == HarnessId::Omp);
  }
  std::fputs("{}\n", io.out);
  std::fflush(io.out);
  return lost ? 1 : 0;
}

// A default value is a refusal, so each `return {}` in `ask_gate` denies the call with the
// unavailable reason.
struct Decision {
  bool allow = false;
  std::string reason{kUnavailableReason};
  // The command the engine runs in place of an admitted tool call.
  std::optional<json::Value> updated_input;
};

// The hook's tool input with its command swapped for the pass the hub kept:
// the engine's shell runs that outside its commands' view (tool_pass.hpp).
std::optional<json::Value> passed_input(const json::Value& payload, const std::string& program,
                                        const std::string& word) {
  const json::Value* input = payload.as_object()->find("tool_input");
  if (input == nullptr || !input->is_object() || !tool_pass::valid_word(word)) return std::nullopt;
  // Working on a copy keeps the other fields of the tool input as the engine sent them; only
  // `command` changes.
  json::Value updated = *input;
  updated.as_object()->set("command", tool_pass::pass_command(program, word));
  return updated;
}

// Whether the engine asks for the person's permission (after its pre-tool-use
// hook let the call through), which it reads in a form of its own.
bool asks_permission(const std::optional<json::Value>& payload) {
  if (!payload || !payload->is_object()) return false;
  const json::Value* event = payload->as_object()->find("hook_event_name");
  return event != nullptr && event->as_string() && *event->as_string() == kPermissionRequestEvent;
}

// Returns the hub's verdict, or the default refusal when any step fails. Unlike a report, only
// status 200 is accepted, and the body is needed too, hence the larger read limit and longer
// timeouts.
Decision ask_gate(const std::vector<std::string>& args, const std::optional<json::Value>& payload) {
  const std::string harness = args.size() > 2 ? args[2] : std::string();
  // An unknown harness parses to an empty optional, which also compares unequal and is refused.
  if (harness::parse_harness_id(harness) != HarnessId::Claude) return {};
  if (!payload || !payload->is_object()) return {};
  const auto access = hub_access();
  if (!access) return {};
  const std::string request =
      hub_client::build_request("/agent-gate", "X-Tarn-Token: " + access->endpoint.token,
                                "Content-Type: application/json", report_body(access->session_id, harness, *payload));
  auto answer = hub_client::exchange(access->endpoint.socket, request,
                                     {.write_limit = 5s, .read_limit = 5s, .read_at_most = 16'384,
                                      .door = access->endpoint.door});
  if (!answer || !hub_address::is_utf8(*answer)) return {};
  const auto split = answer->find("\r\n\r\n");
  if (split == std::string::npos || !answer->starts_with("HTTP/1.1 200")) return {};
  // The body starts after the four characters of the blank-line separator: found at 40, it begins
  // at 44.
  auto body = json::parse(std::string_view(*answer).substr(split + 4));
  if (!body || !body->is_object()) return {};
  const json::Value* allow = body->as_object()->find("allow");
  if (allow == nullptr || !allow->is_bool()) return {};
  const json::Value* reason = body->as_object()->find("reason");
  Decision decision{*allow->as_bool(), reason && reason->is_string() ? *reason->as_string() : std::string(), {}};
  // A pass matters only for an admitted call; on a refusal it is ignored and the hub's reason is
  // kept.
  if (const json::Value* pass = body->as_object()->find("pass"); decision.allow && pass != nullptr) {
    // An admitted call that cannot be passed on must not run as written.
    const auto* word = pass->as_string();
    decision.updated_input = word ? passed_input(*payload, args.front(), *word) : std::nullopt;
    if (!decision.updated_input) return {};
  }
  return decision;
}

}  // namespace

// Produces the arguments that `run_hook_relay` and `ask_gate` check for. Quoting keeps a program
// path with spaces a single shell word.
std::string gate_hook_command(std::string_view program) {
  return hook_targets::shell_quote(program) + " --agent-gate claude";
}

std::string gate_decision_line(bool allow, std::string_view reason, const std::optional<json::Value>& updated_input) {
  json::Object output{{"hookEventName", "PreToolUse"},
                      {"permissionDecision", allow ? "allow" : "deny"},
                      {"permissionDecisionReason", reason}};
  // A refusal never carries a replacement input, even if the caller hands one over.
  if (allow && updated_input) output.append("updatedInput", *updated_input);
  return json::write(json::Object{{"hookSpecificOutput", std::move(output)}});
}

std::string permission_decision_line(bool allow, std::string_view reason) {
  json::Object decision{{"behavior", allow ? "allow" : "deny"}};
  // The reason is sent only with a denial; an allowed permission drops it.
  if (!allow) decision.append("message", reason);
  return json::write(json::Object{
      {"hookSpecificOutput", json::Object{{"hookEventName", kPermissionRequestEvent}, {"decision", decision}}}});
}

// An empty result means the arguments name neither relay mode and no input has been consumed;
// otherwise the value is the exit code.
std::optional<int> run_hook_relay(const std::vector<std::string>& args, const RelayIo& io) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--agent-hook") return hook_mode(args, io);
  if (args[1] != "--agent-gate") return std::nullopt;
  const std::optional<json::Value> payload = parse_input(read_input(io.in));
  // An admitted call with a pass gives `allow` plus the new input on the pre-tool-use form, but
  // `deny` on the permission form.
  const Decision decision = ask_gate(args, payload);
  // A permission is never passed on in place of the engine's own input.
  const std::string line = asks_permission(payload)
                               ? permission_decision_line(decision.allow && !decision.updated_input, decision.reason)
                               : gate_decision_line(decision.allow, decision.reason, decision.updated_input);
  std::fputs((line + "\n").c_str(), io.out);
  std::fflush(io.out);
  // A refusal exits with 0 as well: the verdict travels in the printed line, not in the exit code.
  return 0;
}

}  // namespace tarn_core::agents::hook_relay
