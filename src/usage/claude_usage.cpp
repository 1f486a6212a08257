/*
 * Starts the `claude` program as a child, asks it for its plan usage in one JSON line and turns
 * the answer into a PlanUsage. probe_plan_usage drives the steps in order: look for the program,
 * write the settings file, start the child, ask, end the child, read the windows. An empty result
 * means there is nothing to show, while a failed step yields a usage built from its error text.
 * The command and the settings writer each work out the file's path through probe_folder, so
 * TMPDIR must not change between the two.
 */
#include "usage/claude_usage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/private_folder.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"
#include "core/unix_secs.hpp"

namespace tarn::usage::claude_usage {
namespace {

namespace json = tarn_core::json;
constexpr std::string_view kName = "Claude Code";
// Sent with the request and looked for in the answer, so both sides must use this one constant.
constexpr std::string_view kRequestId = "tarn-plan-usage";
constexpr std::string_view kSettingsName = "claude-probe-settings.json";
// Tells the program to run none of its hooks.
constexpr std::string_view kSettings = R"({"disableAllHooks":true})";

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Writes the settings file inside the checked folder, never through a link.
std::expected<void, std::string> write_settings() {
  const auto folder = probe_folder();
  // An error here is not reported; the open that follows decides whether the folder can be used.
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  auto open = tarn_core::open_private_folder(folder);
  if (!open) return std::unexpected(open.error());
  // Opened relative to the folder's descriptor, so replacing the path after the check cannot
  // redirect the write. O_NOFOLLOW makes a link under the file's own name fail instead of being
  // truncated through.
  tarn_core::UniqueFd file(::openat(open->get(), std::string(kSettingsName).c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected(system_text(errno));
  // The mode given to openat only applies to a newly created file, so one left from an earlier run
  // gets its permissions set here.
  if (::fchmod(file.get(), 0600) != 0) return std::unexpected(system_text(errno));
  std::size_t done = 0;
  // A write may take only part of the bytes or be interrupted by a signal, so it goes on from
  // `done` until the whole text is out.
  while (done < kSettings.size()) {
    const ssize_t wrote = ::write(file.get(), kSettings.data() + done, kSettings.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(system_text(errno));
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

// The id sits inside `response`, not beside `type`; both must match.
bool is_our_answer(const json::Value& message) {
  const auto* type = member(message, "type").as_string();
  const auto* id = member(member(message, "response"), "request_id").as_string();
  return type != nullptr && *type == "control_response" && id != nullptr && *id == kRequestId;
}

// The answer's payload, or the failure's message. The child is ended before this returns.
std::expected<json::Value, std::string> ask(RunningCli& cli, std::chrono::steady_clock::time_point deadline) {
  const json::Value request(json::Object{{"type", "control_request"},
                                         {"request_id", kRequestId},
                                         {"request", json::Object{{"subtype", "get_usage"}}}});
  if (auto wrote = cli.write_json_line(request); !wrote) return std::unexpected(wrote.error());
  auto answer = cli.await(deadline, is_our_answer);
  if (!answer) return std::unexpected(wait_message(answer.error(), kName));
  const auto& response = member(*answer, "response");
  // The outer `response` carries the subtype and, on failure, an `error` text; the payload is a
  // second `response` nested within it.
  if (const auto* subtype = member(response, "subtype").as_string(); subtype != nullptr && *subtype == "error") {
    const auto* text = member(response, "error").as_string();
    return std::unexpected(text != nullptr ? *text : std::string("Claude Code returned an error"));
  }
  return member(response, "response");
}

}  // namespace

std::filesystem::path probe_folder() {
  // A TMPDIR that is set but empty counts as unset.
  const char* tmp = std::getenv("TMPDIR");
  return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "tarn-usage";
}

CliCommand claude_probe_command() {
  const std::string settings = tarn_core::text::lossy_utf8((probe_folder() / kSettingsName).native());
  return {.program = "claude",
          .args = {"-p", "--settings", settings, "--input-format", "stream-json", "--output-format", "stream-json",
                   "--verbose"}};
}

// Without a numeric `utilization` there is no window. The reset time is optional: a missing or
// unreadable one leaves the window in place without it.
std::optional<PlanWindow> read_window(const json::Value& window, std::uint32_t minutes) {
  auto used = member(window, "utilization").as_double();
  if (!used) return std::nullopt;
  PlanWindow out{.kind = kind_for_minutes(minutes), .minutes = minutes, .used_percent = whole_percent(*used)};
  if (const auto* text = member(window, "resets_at").as_string()) {
    auto secs = tarn_core::unix_secs::rfc3339_seconds(*text);
    // Keeps the cast within 32 unsigned bits; the last time accepted is 2106-02-07T06:28:15Z.
    if (secs && *secs >= 0 && *secs <= 0xFFFFFFFFll) out.resets_at = static_cast<UnixSecs>(*secs);
  }
  return out;
}

std::optional<PlanUsage> probe_plan_usage(const CliCommand& command, std::chrono::milliseconds time_out) {
  // Comes before the settings are written, so without the program no folder is made.
  if (!program_on_path(command)) return std::nullopt;
  const UnixSecs observed_at = tarn_core::unix_secs::now_secs();
  // The command names this file, so it has to exist before the child starts.
  if (auto written = write_settings(); !written) {
    return usage_from_failure(HarnessId::Claude, written.error(), observed_at);
  }
  auto cli = RunningCli::start(command);
  if (!cli) return usage_from_failure(HarnessId::Claude, cli.error(), observed_at);
  const auto deadline = std::chrono::steady_clock::now() + time_out;
  auto payload = ask(**cli, deadline);
  (*cli)->end();  // after every answer, a good one included
  if (!payload) return usage_from_failure(HarnessId::Claude, payload.error(), observed_at);

  // A missing flag or one that is not a boolean ends here as well, even if windows are present.
  if (member(*payload, "rate_limits_available") != json::Value(true)) return std::nullopt;
  const auto& limits = member(*payload, "rate_limits");
  std::vector<PlanWindow> windows;
  // Five hours are 300 minutes and seven days 10080. A window that cannot be read is skipped, and
  // the other one is enough for Ready.
  if (auto window = read_window(member(limits, "five_hour"), 300)) windows.push_back(*window);
  if (auto window = read_window(member(limits, "seven_day"), 10080)) windows.push_back(*window);
  // The account said it has limits, so finding none is reported rather than shown as nothing.
  if (windows.empty()) {
    return PlanUsage{.harness = HarnessId::Claude,
                     .state = PlanUsageState::Unavailable,
                     .reason = std::string("Claude Code reported no limit windows"),
                     .observed_at = observed_at};
  }
  PlanUsage usage{.harness = HarnessId::Claude, .state = PlanUsageState::Ready, .windows = std::move(windows),
                  .observed_at = observed_at};
  if (const auto* plan = member(*payload, "subscription_type").as_string()) usage.plan = *plan;
  return usage;
}

}  // namespace tarn::usage::claude_usage
