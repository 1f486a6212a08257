#pragma once
// Drafting text with the user's own agent program, shared by commit messages
// and pull-request texts: choosing Claude Code, Codex or OpenCode, running it
// once with the prompt on its standard input under a time limit, capping the
// diff a prompt carries, and reading the answer.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/changes/draft_preferences.hpp"

namespace tarn_core::changes {

inline constexpr std::size_t kDiffLimit = 200000;
inline constexpr std::chrono::seconds kAgentTimeLimit{120};

struct DraftError {
  enum class Kind {
    NoAgent,            // "no agent CLI was found on PATH: install Claude Code or Codex"
    AgentNotInstalled,  // "{label} is not installed or not on PATH; choose another agent in Settings > Git"
    NothingStaged,      // "nothing is staged to draft a message from"
    NoCommits,          // "the branch has no commits beyond its base to describe"
    AgentTimedOut,      // "{label} did not answer within two minutes"
    AgentFailed,        // "{label} failed: {detail}"
    EmptyAnswer,        // "{label} returned no message"
    CouldNotRun,        // "could not run {label}: {detail}"
  };
  Kind kind = Kind::NoAgent;
  std::string label;   // the agent's label, where the text names it
  std::string detail;  // AgentFailed: what it said (trimmed stderr, else stdout) or why; CouldNotRun: the system error

  /// The display text shown to the user.
  std::string message() const;
  bool operator==(const DraftError&) const = default;
};

struct AgentAnswer {
  std::string output;  // standard output, lossy UTF-8, untrimmed
  std::string label;   // "Claude Code", "Codex" or "OpenCode"
};

/// An answer split into its first line and the rest.
struct DraftText {
  std::string subject;
  std::string rest;
  bool operator==(const DraftText&) const = default;
};

/// Runs the chosen (or, for `Auto`, the first installed) agent in `folder`
/// with `prompt` on its standard input, never through a shell, for at most
/// 120 s; answers its standard output and its label.
std::expected<AgentAnswer, DraftError> run_agent(const std::filesystem::path& folder, CommitMessageAgent agent,
                                                 std::string_view prompt);

/// `diff` whole up to `limit` bytes, else cut at its last line feed before the
/// limit (or at a character boundary without one) with "\n[diff truncated]".
std::string cap_diff(std::string_view diff, std::size_t limit = kDiffLimit);

/// The subject (at most `limit` characters, no trailing dots) and the rest of
/// an agent's answer, code fences dropped; none when there is no subject.
std::optional<DraftText> read_answer(std::string_view answer, std::size_t limit);

}  // namespace tarn_core::changes
