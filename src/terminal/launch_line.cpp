/*
 * Builds the command text typed into a shell to start or resume an agent. The launch line is the
 * agent's program name, then its approval flag, its effort setting and the user's extra arguments,
 * which are first split into words as a shell would and then quoted one by one. The same quoting
 * serves the resume id and the full path that can replace a bare agent name at the start of a
 * command.
 */
#include "terminal/launch_line.hpp"

#include <algorithm>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn::terminal {
namespace {

namespace harness = tarn_core::agents::harness;

// Returns a reference into the arguments passed in, so they must outlive the result. The last
// return covers a value outside the enumerators.
const std::optional<std::string>& arguments_of(HarnessId harness, const config::LaunchArguments& arguments) {
  switch (harness) {
    case HarnessId::Claude: return arguments.claude;
    case HarnessId::Codex: return arguments.codex;
    case HarnessId::Opencode: return arguments.opencode;
    case HarnessId::Omp: return arguments.omp;
  }
  return arguments.claude;
}

// Plain ASCII ranges, so the locale has no say and each byte of a non-ASCII character counts as
// unsafe. The tilde is left out too, which keeps ~/x from being expanded.
bool safe_shell_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string_view effort_word(AgentEffort effort) {
  using E = AgentEffort;
  switch (effort) {
    case E::Low: return "low";
    case E::Medium: return "medium";
    case E::High: return "high";
    case E::Xhigh: return "xhigh";
    case E::Max: return "max";
  }
  return "medium";
}

// The words a POSIX shell makes of `text`: blanks split, quotes and
// backslashes join and are removed. An open quote runs to the end.
std::vector<std::string> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from whether word is empty, so that '' still gives an empty argument. For example,
  // a "b c"d '' gives three words: a, b cd and an empty one.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 < text.size()) word += text[++i];
    } else if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      word += text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      // For an open quote i lands on the text's size, and the loop's own step then ends it.
      i = end == std::string_view::npos ? text.size() : end;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // Inside double quotes a backslash goes only before these five characters: "\$x" gives $x,
        // while "\d" keeps its backslash.
        if (text[i] == '\\' && i + 1 < text.size() && std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) ++i;
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::string build_launch_line(HarnessId harness, bool auto_approve, const config::LaunchArguments& arguments,
                              std::optional<AgentEffort> effort) {
  std::string line(harness::binary_name(harness));
  if (auto_approve) line += " " + std::string(harness::auto_approve_flag(harness));
  // Opencode and Omp get no effort words; the level is ignored for them.
  if (effort) {
    if (harness == HarnessId::Claude) line += " --effort " + std::string(effort_word(*effort));
    // Codex has no level above xhigh.
    if (harness == HarnessId::Codex) {
      const auto level = *effort == AgentEffort::Max ? AgentEffort::Xhigh : *effort;
      line += " -c model_reasoning_effort=" + std::string(effort_word(level));
    }
  }
  // Each argument reaches the agent as the word it was written as, and
  // nothing in the text runs in the shell (no `;`, `$(...)` or redirection).
  if (const auto& extra = arguments_of(harness, arguments)) {
    // Text that is empty or only blanks gives no words, so nothing is added to the line.
    for (const std::string& word : shell_words(std::string(tarn_core::text::trim_unicode(*extra)))) {
      line += " " + posix_quote(word);
    }
  }
  return line;
}

std::string build_launch_line_default(HarnessId harness, bool auto_approve, const config::LaunchArguments& arguments) {
  return build_launch_line(harness, auto_approve, arguments, std::nullopt);
}

std::string resume_words(HarnessId harness, std::string_view resume_id) {
  const auto words = harness::resume_args(harness, resume_id);
  // Needs at least two entries from resume_args. Only the second is quoted; the first goes into
  // the line as it is.
  return words[0] + " " + posix_quote(words[1]);
}

std::string posix_quote(std::string_view text) {
  // The empty check matters because all_of is true for no characters: empty text must become '' or
  // the argument would vanish from the line.
  if (!text.empty() && std::all_of(text.begin(), text.end(), safe_shell_char)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::optional<std::string> with_found_program(std::string_view command) {
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(command.find_first_of(" \t", start), command.size());
  const std::string_view word = command.substr(start, end - start);
  // The first word must equal a program name exactly, so a path, a quoted name or a leading
  // NAME=value gives nullopt.
  const bool agent = std::any_of(tarn_core::agents::kHarnesses.begin(), tarn_core::agents::kHarnesses.end(),
                                 [&](HarnessId h) { return harness::binary_name(h) == word; });
  if (!agent) return std::nullopt;
  const auto found = tarn_core::process::find_on_path(word);
  // A relative hit depends on the current folder, and the shell may run in another one.
  if (!found || !found->is_absolute()) return std::nullopt;
  // Only the word itself changes; the blanks before it and everything after it are kept byte for
  // byte.
  return std::string(command.substr(0, start)) + posix_quote(found->string()) + std::string(command.substr(end));
}

}  // namespace tarn::terminal
