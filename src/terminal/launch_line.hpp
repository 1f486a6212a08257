#pragma once
// The command line that starts an agent program in a terminal, and the
// recognition of which agent a typed command starts.

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "terminal/agent_effort.hpp"
#include "terminal/terminal_info.hpp"

namespace tarn::terminal {

/// The agent's executable name, then the auto-approve flag when asked, then
/// the effort option (Claude Code and Codex only), then the harness's launch
/// arguments split into words as a shell would and each quoted for it,
/// single-spaced.
std::string build_launch_line(HarnessId harness, bool auto_approve, const config::LaunchArguments& arguments,
                              std::optional<AgentEffort> effort);
/// `build_launch_line` without an effort.
std::string build_launch_line_default(HarnessId harness, bool auto_approve, const config::LaunchArguments& arguments);

/// The words that resume conversation `resume_id`, each quoted for a POSIX shell.
std::string resume_words(HarnessId harness, std::string_view resume_id);

/// `text` as one POSIX shell word: unchanged when it is made only of safe
/// characters, else in single quotes with each quote written as '\''.
std::string posix_quote(std::string_view text);

/// `command` with its first word, when that is an agent's bare program name
/// found on this process's PATH, replaced by the found absolute path (quoted);
/// none when the word is no agent's or is not found there. A login shell sets
/// a PATH of its own, which may lack the folder the agent was found in.
std::optional<std::string> with_found_program(std::string_view command);

}  // namespace tarn::terminal
