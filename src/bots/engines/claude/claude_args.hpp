#pragma once
// The argument list of a Claude Code turn, in the fixed order the engine
// passes it: print mode, the run folder's files, streamed JSON out, then the
// rows that only some turns get.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bots/engines/claude/claude_run_folder.hpp"

namespace tarn::bots::claude {

/// Where the prompt goes: as the argument after "-p", or as the one
/// stream-json line on standard input (an image turn, or a prompt too long
/// for one argument).
enum class PromptInput { Argument, StreamJson };

/// What decides a turn's arguments besides its configuration.
struct TurnArgsInput {
  std::string prompt;
  PromptInput input = PromptInput::Argument;
  RunFiles files;
  std::optional<std::string> model;
  bool headless = false;
};

/// The tool list: "Read,Glob,Grep" with project folders, "Skill" with the
/// skill tool, "Bash" when `offers_bash`; may be empty.
std::string tool_list(const ClaudeRunConfig& config);

/// The allowed entries: the tool program's `--cli` calls, the free servers,
/// the command patterns, then a read rule per project folder.
std::vector<std::string> allowed_entries(const ClaudeRunConfig& config);

/// The whole argument list after the program name.
std::vector<std::string> claude_turn_args(const ClaudeRunConfig& config, const TurnArgsInput& input);

}  // namespace tarn::bots::claude
