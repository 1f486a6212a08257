#pragma once
// Every text the orchestration hands to an agent: a worker's first prompt with
// its linked notes and the results it waited for, the note in front of a task
// a replacing agent takes over, the worker's command line and the quoting of
// its words, the cleaning of any text typed into a terminal, and the digest of
// reports pasted into a coordinator. Pure text work.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/harness.hpp"

namespace tarn::orchestration {

using tarn_core::agents::HarnessId;

struct LinkedNote {
  std::string name;
  std::string content;
};

struct DependencyResult {
  std::string member_id;
  std::string role;
  std::string body;
};

/// One unread report for a coordinator.
struct ReportDigestItem {
  std::string member_id;
  std::string role;
  std::string outcome;  // the message kind: done, failed, noReport, needsYou, question, answer
  std::string body;
};

namespace service {

inline constexpr std::string_view kSameSessionLead =
    "This is a new task for the same session, so what you learned stays with you.";
inline constexpr std::string_view kReplacementNote =
    "Another agent began this task in this worktree and has been replaced by you. Run git status and git diff to "
    "see what was done, then carry on.";
/// Appended after a blank line to every worker prompt but OMP's.
extern const std::string_view kTeamParagraph;
/// The settings a bot's Claude worker starts with, passed as one quoted word.
inline constexpr std::string_view kBotClaudeSettings = R"({"skipDangerousModePermissionPrompt":true,"tui":"default"})";

/// The role part, the task and (but for OMP) the team paragraph, cleaned for a terminal.
std::string worker_prompt(HarnessId agent, const std::optional<std::string>& role_prompt, std::string_view task);
/// The task, behind the replacement note when `resuming`.
std::string task_for_start(std::string_view task, bool resuming);
/// "first\n\nsecond", or `first` alone when `second` is empty.
std::string join_paragraphs(std::string_view first, std::string_view second);
/// The notes pasted whole while they fit, then references by name; empty for no notes.
std::string linked_notes_block(const std::vector<LinkedNote>& notes);
/// The reports of the finished tasks waited for, each cut at 2000 characters, 6000 in all.
std::string dependency_results_block(const std::vector<DependencyResult>& results);
/// "base --prompt argument" for OpenCode; "base[ --model model] -- argument" otherwise.
std::string agent_command_line(HarnessId agent, std::string_view base, std::string_view argument,
                               const std::optional<std::string>& model);
/// One POSIX shell word: unchanged when it holds only safe characters, else single-quoted.
std::string shell_quote(std::string_view word);
/// Every `from` (an ASCII character) written as `to`.
std::string replace_char(std::string_view text, char from, std::string_view to);
/// Line ends made LF, paste markers and every control character but tab and LF removed.
std::string normalise_for_terminal(std::string_view text);
/// A name as a quoted string literal, control characters escaped.
std::string quoted_name(std::string_view name);
/// One framed, cleaned report entry per item.
std::vector<std::string> report_digest_parts(const std::vector<ReportDigestItem>& items);
/// The entries joined by the separator.
std::string report_digest(const std::vector<ReportDigestItem>& items);

}  // namespace service
}  // namespace tarn::orchestration
