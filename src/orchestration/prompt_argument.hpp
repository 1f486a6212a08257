#pragma once
// How a worker's first prompt, kept in a prompt file, is put on the agent's
// command line.

#include <optional>
#include <string>
#include <string_view>

namespace tarn::orchestration {

struct PromptArgument {
  std::string argument;  // the word typed after the launch line
  std::string text;      // what the agent is told, for the record
  bool instruction = false;  // true: the argument is the instruction to read the file
};

/// For a POSIX-style shell (`sh`, `bash`, `zsh`, `dash`, `ksh`, `fish`) the
/// argument prints the file ("$(cat PATH)") and `text` is `second`; for any
/// other shell it is the quoted sentence "Read PATH and follow the
/// instructions in it.", which is also the `text`.
PromptArgument agent_prompt_argument(const std::optional<std::string>& configured_shell, std::string_view prompt_path,
                                     std::string second);

}  // namespace tarn::orchestration
