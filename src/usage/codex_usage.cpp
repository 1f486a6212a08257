/*
 * Asks a Codex app server for the account's plan limits and turns the answer, or the failure, into
 * one PlanUsage record. read_rate_limits starts the child, lets exchange run the conversation,
 * ends the child and only then reads the payload. The conversation has a fixed order: initialize
 * as request 1, its answer, the initialized notice, then the limits as request 2. Failures of the
 * start or the exchange go through usage_from_failure, which may find a sign-in request in their
 * text.
 */
#include "usage/codex_usage.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/release.hpp"

namespace tarn::usage::codex_usage {
namespace {

namespace json = tarn_core::json;
constexpr std::string_view kName = "Codex";

// A non-negative JSON integer below 2^32.
std::optional<std::uint32_t> whole_u32(const json::Value& value) {
  // A number written as 300.0 is refused here, and 4294967296 by the range check below, so neither
  // is cut to a wrong value.
  if (!value.is_integer()) return std::nullopt;
  auto number = value.as_u64();
  if (!number || *number > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// For a server that answered but had nothing to show; the reason is stored without the search for
// sign-in phrases.
PlanUsage unavailable(std::string reason, UnixSecs observed_at) {
  return {.harness = HarnessId::Codex,
          .state = PlanUsageState::Unavailable,
          .reason = std::move(reason),
          .observed_at = observed_at};
}

// The exchange with a started app server: the result of request 2, or the
// failure's message. The child is ended before this returns.
std::expected<json::Value, std::string> exchange(RunningCli& cli, std::chrono::steady_clock::time_point deadline) {
  // Both waits use the same deadline: with 20 s in all, an initialize answer after 15 s leaves 5 s
  // for the limits.
  auto awaited = [&](std::uint64_t id) -> std::expected<json::Value, std::string> {
    auto answer = cli.await(deadline, [id](const json::Value& m) { return response_id_matches(m, id); });
    if (!answer) return std::unexpected(wait_message(answer.error(), kName));
    return std::move(*answer);
  };
  const json::Value initialize(json::Object{
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "initialize"},
      {"params", json::Object{{"clientInfo", json::Object{{"name", "tarn"},
                                                          {"version", tarn_core::release::kDesktopVersion}}}}}});
  if (auto wrote = cli.write_json_line(initialize); !wrote) return std::unexpected(wrote.error());
  // An error answer to initialize does not stop the reading.
  if (auto answer = awaited(1); !answer) return std::unexpected(answer.error());
  // It has no id, which makes it a notification in JSON-RPC, so no answer is awaited before the
  // next request.
  const json::Value initialized(
      json::Object{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::Object{}}});
  if (auto wrote = cli.write_json_line(initialized); !wrote) return std::unexpected(wrote.error());
  const json::Value read(json::Object{
      {"jsonrpc", "2.0"}, {"id", 2}, {"method", "account/rateLimits/read"}, {"params", json::Object{}}});
  if (auto wrote = cli.write_json_line(read); !wrote) return std::unexpected(wrote.error());
  auto answer = awaited(2);
  if (!answer) return std::unexpected(answer.error());
  // Not null here: the awaited message matched by its "id", and member finds that only in an
  // object.
  const auto* object = answer->as_object();
  if (const auto* error = object->find("error")) {
    // The server's own words are passed on, since the caller tells a missing sign-in from other
    // errors by this text.
    const auto* text = member(*error, "message").as_string();
    return std::unexpected(text != nullptr ? *text : std::string("Codex returned an error"));
  }
  const auto* result = object->find("result");
  if (result == nullptr) return std::unexpected(std::string("Codex sent an answer without a result"));
  return *result;
}

}  // namespace

CliCommand codex_app_server_command() { return {.program = "codex", .args = {"app-server"}}; }

bool response_id_matches(const json::Value& message, std::uint64_t id) {
  const auto& found = member(message, "id");
  // A message without an id yields null from member and fails here, so await skips the server's
  // notifications.
  if (!found.is_integer()) return false;
  auto number = found.as_u64();
  return number && *number == id;
}

std::optional<PlanWindow> read_window(const json::Value& limits, std::string_view key) {
  const auto& window = member(limits, key);
  auto used = member(window, "usedPercent").as_double();
  if (!used) return std::nullopt;
  PlanWindow out;
  out.used_percent = whole_percent(*used);
  out.minutes = whole_u32(member(window, "windowDurationMins"));
  out.resets_at = whole_u32(member(window, "resetsAt"));
  // A missing or unusable duration costs only the name of the window, not the window; only
  // usedPercent is required.
  out.kind = out.minutes ? kind_for_minutes(*out.minutes) : WindowKind::Other;
  return out;
}

std::optional<PlanUsage> read_rate_limits(const CliCommand& command, std::chrono::milliseconds time_limit) {
  if (!program_on_path(command)) return std::nullopt;
  // Taken before the child starts, so success and failure records alike carry the time the reading
  // began.
  const UnixSecs observed_at = tarn_core::unix_secs::now_secs();
  auto cli = RunningCli::start(command);
  if (!cli) return usage_from_failure(HarnessId::Codex, cli.error(), observed_at);
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto result = exchange(**cli, deadline);
  (*cli)->end();  // after every answer, before the payload is read
  if (!result) return usage_from_failure(HarnessId::Codex, result.error(), observed_at);

  const auto& limits = member(*result, "rateLimits");
  // A missing "rateLimits" and an explicit null end up the same here.
  if (limits.is_null()) return unavailable("Codex did not report plan limits for this account", observed_at);
  std::vector<PlanWindow> windows;
  for (std::string_view key : {"primary", "secondary"}) {
    // One readable window is enough for a Ready record; primary comes first when both are there.
    if (auto window = read_window(limits, key)) windows.push_back(*window);
  }
  if (windows.empty()) return unavailable("Codex reported no limit windows", observed_at);
  PlanUsage usage{.harness = HarnessId::Codex, .state = PlanUsageState::Ready, .windows = std::move(windows),
                  .observed_at = observed_at};
  // A planType that is not text leaves the plan empty and does not spoil the reading.
  if (const auto* plan = member(limits, "planType").as_string()) usage.plan = *plan;
  return usage;
}

}  // namespace tarn::usage::codex_usage
