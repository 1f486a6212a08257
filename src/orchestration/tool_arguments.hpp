#pragma once
// The readers that turn a `tarn_` tool's JSON arguments into typed values,
// each failing with the sentence the agent reads; and the check of an
// isolated command line. None of them touches the Team.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/json.hpp"
#include "orchestration/agent_effort.hpp"

namespace tarn::orchestration {

namespace json = tarn_core::json;
using tarn_core::agents::HarnessId;

enum class WorktreeChoice { New, Current, Previous };

/// The project a bot adds members to.
struct ProjectTarget {
  std::string project_id;
  std::optional<std::string> worktree;
  std::optional<std::string> host_id;
  friend bool operator==(const ProjectTarget&, const ProjectTarget&) = default;
};

struct StartOptions {
  std::optional<std::string> model;
  std::optional<AgentEffort> effort;
};

struct BatchItem {
  std::string member_id;
  std::string text;
};

/// One member of `tarn_member_add` as read from the arguments.
struct MemberSpec {
  std::string role;
  std::string task;
  std::string acceptance;
  std::vector<std::string> depends_on;
  std::optional<std::string> key;
  bool start = false;
  std::optional<HarnessId> agent;
};

/// The effort's JSON name ("low" ... "max").
std::string_view effort_name(AgentEffort effort);

namespace tools {

template <typename T>
using Read = std::expected<T, std::string>;

/// The text under `key`; "the tool needs a text argument named {key}" otherwise.
Read<std::string> text_argument(const json::Value& arguments, std::string_view key);
/// None when absent or null; "{key} must be text" for any other kind.
Read<std::optional<std::string>> optional_text_argument(const json::Value& arguments, std::string_view key);
/// `agent` as a harness, any ASCII case; "{text} is not an agent Tarn runs".
Read<HarnessId> agent_argument(const json::Value& arguments);
/// `model` and `effort`, each optional.
Read<StartOptions> model_and_effort(const json::Value& arguments);
/// `worktree`: exactly "new", "current" or "previous".
Read<WorktreeChoice> worktree_choice(const json::Value& arguments);
/// `outcome`: exactly "done" (true) or "failed" (false).
Read<bool> outcome_argument(const json::Value& arguments);
/// `waitSeconds` for an ask: the cap (540 s, 20 s for a bot) when absent, else the smaller of it and the cap.
Read<std::chrono::seconds> ask_wait(const json::Value& arguments, std::string_view session_id);
/// `waitSeconds` for a check: 0 s when absent, capped at 90 s (20 s for a bot).
Read<std::chrono::seconds> check_wait(const json::Value& arguments, std::string_view session_id);
/// `argv` as a list of texts; "Supply argv as an array of strings." otherwise.
Read<std::vector<std::string>> argv_list(const json::Value& arguments);
/// `target`: none when absent or null, else a project target with no other key.
Read<std::optional<ProjectTarget>> project_target(const json::Value& arguments);
/// `memberId` and `text` of one batch item.
Read<BatchItem> batch_item(const json::Value& item);
/// Every item in order; the first failure wins.
Read<std::vector<BatchItem>> batch_items(const json::Array& items);
/// One member of `tarn_member_add`.
Read<MemberSpec> member_spec_argument(const json::Value& member);
/// Every member in order; the first failure wins.
Read<std::vector<MemberSpec>> member_specs(const json::Array& members);
/// `dependsOn`: the empty list when absent or null, else a list of texts.
Read<std::vector<std::string>> depends_on_argument(const json::Value& member);
/// 1 to 40 literal words, the first a non-empty program not starting with "-",
/// each at most 4096 bytes without control characters.
Read<void> check_command_argv(const std::vector<std::string>& argv);

}  // namespace tools
}  // namespace tarn::orchestration
