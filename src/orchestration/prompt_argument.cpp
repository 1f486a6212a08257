/*
 * Picks, by the configured or default shell's program name, between a command substitution that
 * prints the prompt file and a quoted sentence that tells the agent to read it.
 */
#include "orchestration/prompt_argument.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "terminal/daemon_host.hpp"
#include "terminal/launch_line.hpp"

namespace tarn::orchestration {

PromptArgument agent_prompt_argument(const std::optional<std::string>& configured_shell, std::string_view prompt_path,
                                     std::string second) {
  const terminal::ShellCommand shell = terminal::daemon_host::shell_or_default(configured_shell);
  // The program's name after either separator, without a final ".exe" (that
  // case only), then in ASCII lower case.
  const std::size_t cut = shell.program.find_last_of("/\\");
  std::string name = cut == std::string::npos ? shell.program : shell.program.substr(cut + 1);
  // Cut before lowering, so "Sh.exe" becomes "sh" and matches, while "BASH.EXE" becomes "bash.exe"
  // and gets the sentence.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 6> kPosixShells = {"sh", "bash", "zsh", "dash", "ksh", "fish"};
  for (std::string_view posix : kPosixShells) {
    // The outer double quotes keep a prompt with spaces or line breaks one argument; the path has
    // its own quoting inside.
    if (name == posix) return {"\"$(cat " + terminal::posix_quote(prompt_path) + ")\"", std::move(second), false};
  }
  std::string sentence = fmt::format("Read {} and follow the instructions in it.", prompt_path);
  return {terminal::posix_quote(sentence), sentence, true};
}

}  // namespace tarn::orchestration
