#include "terminal/launch_line.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include "pty_daemon/client.hpp"

namespace tarn::terminal {
namespace {

struct HarnessWords {
  std::string_view executable;
  std::string_view auto_approve;
};

HarnessWords words_of(HarnessId harness) {
  switch (harness) {
    case HarnessId::Claude: return {"claude", "--dangerously-skip-permissions"};
    case HarnessId::Codex: return {"codex", "--dangerously-bypass-approvals-and-sandbox"};
    case HarnessId::Opencode: return {"opencode", "--auto"};
    case HarnessId::Omp: return {"omp", "--auto-approve"};
  }
  return {"claude", "--dangerously-skip-permissions"};
}

const std::optional<std::string>& arguments_of(HarnessId harness, const config::LaunchArguments& arguments) {
  switch (harness) {
    case HarnessId::Claude: return arguments.claude;
    case HarnessId::Codex: return arguments.codex;
    case HarnessId::Opencode: return arguments.opencode;
    case HarnessId::Omp: return arguments.omp;
  }
  return arguments.claude;
}

bool safe_shell_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string build_launch_line_default(HarnessId harness, bool auto_approve, const config::LaunchArguments& arguments) {
  const HarnessWords words = words_of(harness);
  std::string line(words.executable);
  if (auto_approve) line += " " + std::string(words.auto_approve);
  if (const auto& extra = arguments_of(harness, arguments)) {
    const std::string trimmed = pty_daemon::client::trim_white_space(*extra);
    if (!trimmed.empty()) line += " " + trimmed;
  }
  return line;
}

std::string resume_words(HarnessId harness, std::string_view resume_id) {
  const std::string id = posix_quote(resume_id);
  switch (harness) {
    case HarnessId::Codex: return "resume " + id;
    case HarnessId::Opencode: return "--session " + id;
    case HarnessId::Claude:
    case HarnessId::Omp: return "--resume " + id;
  }
  return "--resume " + id;
}

std::optional<HarnessId> harness_of_command(std::string_view command) {
  std::istringstream words{std::string(command)};
  std::string word;
  while (words >> word) {
    if (word == "exec" || word == "env") continue;
    if (word.find('=') != std::string::npos && word.front() != '=') continue;
    const auto slash = word.rfind('/');
    const std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
    return harness_from_name(name);
  }
  return std::nullopt;
}

std::string posix_quote(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), safe_shell_char)) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace tarn::terminal
