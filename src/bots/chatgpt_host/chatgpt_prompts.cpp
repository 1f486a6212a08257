/*
 * Builds the prompt in two steps: the head is chosen by the kind of thread, then the shared tail
 * adds the guide and what belongs to the bot's folder.
 */
#include "bots/chatgpt_host/chatgpt_prompts.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "bots/engines/claude/claude_cli.hpp"
#include "bots/prompt/memory_prompt.hpp"
#include "bots/prompt/system_prompt.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::chatgpt_host {

std::string chatgpt_prompt_head(const ChatGptPromptInput& input) {
  if (input.automatic) {
    // Here the instructions are added untrimmed and without a separator, and the no-tools sentence
    // follows them; in the other branch it precedes them.
    std::string text = std::string(claude::kAutomationPrompt) + std::string(input.instructions);
    if (!input.has_tools) text += "\n\n" + std::string(kAutomationNoTools);
    return text;
  }
  std::string text;
  std::string_view rest = prompt::base_prompt();
  bool first = true;
  while (true) {
    // On the last line end is npos, so substr takes all that remains and the loop stops after
    // adding it.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!first) text += '\n';
    first = false;
    // Only the start of the line is compared. If the base prompt rewords that start, its own line
    // stays in place.
    if (line.starts_with("- Você não escreve código nem altera arquivos.")) {
      text += kFirstEngineLine;
    } else if (line.starts_with("- Você pode ler e pesquisar os projetos")) {
      text += kSecondEngineLine;
    } else {
      text += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!input.has_tools) text += "\n\n" + std::string(kBotNoTools);
  text += "\n\n";
  text += tarn_core::text::trim_unicode(input.instructions);
  // Empty instructions would leave the blank line added above at the end; this trim removes it.
  return std::string(prompt::trim_end(text));
}

std::string chatgpt_system_prompt(const ChatGptPromptInput& input, const std::filesystem::path& bot_dir) {
  std::optional<std::string> guide;
  if (!input.automatic && !input.channel && input.catalogue_guide) {
    guide = std::string(tarn_core::text::trim_unicode(*input.catalogue_guide));
  }
  return prompt::with_prompt_tail(chatgpt_prompt_head(input), guide, bot_dir);
}

}  // namespace tarn::bots::chatgpt_host
