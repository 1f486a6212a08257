/*
 * Runs one agent program on a prompt and holds the text helpers on both sides of that run. The
 * agent is picked from a fixed table, started in the given folder with the prompt on standard
 * input, and its standard output comes back with its label. Failures become a DraftError whose
 * kind, label and detail are turned into a sentence by message(). cap_diff shortens a diff before
 * it enters a prompt, and read_answer splits the reply into subject and rest.
 */
#include "core/changes/draft_agent.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::changes {
namespace {

struct MessageAgent {
  CommitMessageAgent kind;
  std::string_view label;
  std::string_view program;
  std::array<std::string_view, 5> args;
  // How many entries of args are in use. Rows with fewer than five leave empty views at the end,
  // which must not reach the program as empty arguments.
  std::size_t arg_count;
};

// In the order of the automatic choice.
constexpr std::array<MessageAgent, 3> kAgents = {{
    {CommitMessageAgent::Claude, "Claude Code", "claude", {"-p", "--output-format", "text", "--permission-mode", "plan"}, 5},
    {CommitMessageAgent::Codex, "Codex", "codex", {"exec", "--ephemeral", "--skip-git-repo-check", "-s", "read-only"}, 5},
    {CommitMessageAgent::Opencode, "OpenCode", "opencode", {"run", "--format", "default"}, 3},
}};

// Claude Code plans and Codex runs in a read-only sandbox; OpenCode's own
// defaults let the model edit files and run commands, which a crafted diff
// could ask for. A draft only needs to read.
constexpr std::string_view kOpencodeReadOnly =
    R"({"*":"deny","read":"allow","grep":"allow","glob":"allow","list":"allow"})";

// What a failed agent said: Claude Code prints its errors ("Not logged in ·
// Please run /login") on standard output, others on standard error; one that
// says nothing still leaves a sentence after "failed:".
std::string failure_detail(const process::Output& ran) {
  // Standard error comes first, and standard output is used when the former is blank.
  for (const std::string* stream : {&ran.stderr_bytes, &ran.stdout_bytes}) {
    const std::string said(text::trim(text::lossy_utf8(*stream)));
    if (!said.empty()) return said;
  }
  // The signal is checked before the exit status, as a process ended by a signal has no exit code
  // of its own.
  if (const auto signal = ran.term_signal()) return fmt::format("it was ended by signal {} without saying why", *signal);
  return fmt::format("it exited with status {} without saying why", ran.exit_code().value_or(-1));
}

}  // namespace

// Some sentences use label, and two also use detail, so code that builds such an error must fill
// those fields or the sentence has a gap.
std::string DraftError::message() const {
  switch (kind) {
    case Kind::NoAgent: return "no agent CLI was found on PATH: install Claude Code or Codex";
    case Kind::AgentNotInstalled:
      return fmt::format("{} is not installed or not on PATH; choose another agent in Settings > Git", label);
    case Kind::NothingStaged: return "nothing is staged to draft a message from";
    case Kind::NoCommits: return "the branch has no commits beyond its base to describe";
    // The time is spelled out here, so a change to kAgentTimeLimit needs a change to this text.
    case Kind::AgentTimedOut: return fmt::format("{} did not answer within two minutes", label);
    case Kind::AgentFailed: return fmt::format("{} failed: {}", label, detail);
    case Kind::EmptyAnswer: return fmt::format("{} returned no message", label);
    case Kind::CouldNotRun: return fmt::format("could not run {}: {}", label, detail);
  }
  return {};
}

std::expected<AgentAnswer, DraftError> run_agent(const std::filesystem::path& folder, CommitMessageAgent agent,
                                                 std::string_view prompt) {
  const MessageAgent* chosen = nullptr;
  for (const auto& row : kAgents) {
    // A named agent skips the other rows; Auto looks at each row until a program is found, so
    // table order is preference.
    if (agent != CommitMessageAgent::Auto && row.kind != agent) continue;
    if (process::on_path(row.program)) {
      chosen = &row;
      break;
    }
    // A named agent that is not installed is not replaced by another.
    if (agent != CommitMessageAgent::Auto) {
      return std::unexpected(DraftError{DraftError::Kind::AgentNotInstalled, std::string(row.label), {}});
    }
  }
  if (!chosen) return std::unexpected(DraftError{DraftError::Kind::NoAgent, {}, {}});
  const std::string label(chosen->label);
  process::Command command;
  command.program = std::string(chosen->program);
  for (std::size_t i = 0; i < chosen->arg_count; ++i) command.args.emplace_back(chosen->args[i]);
  command.cwd = folder;
  // OpenCode takes its project folder from PWD, which would still name Tarn's own.
  command.env.set.emplace_back("PWD", folder.string());
  if (chosen->kind == CommitMessageAgent::Opencode) {
    command.env.set.emplace_back("OPENCODE_PERMISSION", std::string(kOpencodeReadOnly));
  }
  // Standard input has no argument length limit, which a long diff could exceed.
  command.stdin_bytes = std::string(prompt);
  command.time_limit = kAgentTimeLimit;
  auto ran = process::run(command);
  if (!ran) {
    switch (ran.error().kind) {
      // The program was on PATH a moment ago, so this covers one that went away before it could be
      // started.
      case process::ErrorKind::NotFound: return std::unexpected(DraftError{DraftError::Kind::NoAgent, {}, {}});
      case process::ErrorKind::TimedOut: return std::unexpected(DraftError{DraftError::Kind::AgentTimedOut, label, {}});
      case process::ErrorKind::Io:
        return std::unexpected(DraftError{DraftError::Kind::CouldNotRun, label, ran.error().message});
    }
  }
  if (!ran->success()) return std::unexpected(DraftError{DraftError::Kind::AgentFailed, label, failure_detail(*ran)});
  return AgentAnswer{text::lossy_utf8(ran->stdout_bytes), label};
}

// Cuts at a line end so that the agent sees whole lines. With a limit of 10, "+one\n+two\n+three"
// has its last line feed before the cut at index 9, so "+one\n+two" stays and the marker follows.
// The marker is added after the cut, so the result can exceed the limit by its 17 bytes.
std::string cap_diff(std::string_view diff, std::size_t limit) {
  if (diff.size() <= limit) return std::string(diff);
  // While the byte at the cut continues a UTF-8 character, the cut moves back, so a character is
  // not split even when there is no line feed to cut at.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(diff[cut]) & 0xC0) == 0x80) --cut;
  const auto line_feed = diff.substr(0, cut).rfind('\n');
  // A line feed at index 0 is passed over, because cutting there would leave nothing of the diff.
  if (line_feed != std::string_view::npos && line_feed > 0) cut = line_feed;
  return std::string(diff.substr(0, cut)) + "\n[diff truncated]";
}

std::optional<DraftText> read_answer(std::string_view answer, std::size_t limit) {
  std::vector<std::string_view> lines;
  const std::string_view whole = text::trim(answer);
  // The bound includes size() so that an empty answer still gives one empty line; after the last
  // line, start is size() + 1 and the loop ends.
  for (std::size_t start = 0; start <= whole.size();) {
    auto end = whole.find('\n', start);
    if (end == std::string_view::npos) end = whole.size();
    std::string_view line = whole.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (!lines.empty()) {
    // A fence is removed when it opens the answer, whatever language tag follows it. The closing
    // fence is dropped if it is the last line, so fences further inside the message stay.
    if (text::trim(lines.front()).starts_with("```")) {
      lines.erase(lines.begin());
      if (!lines.empty() && text::trim(lines.back()) == "```") lines.pop_back();
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  const std::string_view body = text::trim(joined);
  const auto line_feed = body.find('\n');
  std::string_view subject = text::trim(body.substr(0, line_feed));
  // Trimming removes the blank line between subject and body; an answer of one line has an empty
  // rest.
  const std::string_view rest =
      line_feed == std::string_view::npos ? std::string_view() : text::trim(body.substr(line_feed + 1));
  while (subject.ends_with('.')) subject.remove_suffix(1);
  // Periods go before the limit is applied, so they do not use up its characters. The outer trim
  // removes a space left at the end by the cut.
  subject = text::trim(text::first_chars(text::trim(subject), limit));
  // A first line made of periods alone ends up empty and counts as no answer, even if a body
  // follows.
  if (subject.empty()) return std::nullopt;
  return DraftText{std::string(subject), std::string(rest)};
}

}  // namespace tarn_core::changes
