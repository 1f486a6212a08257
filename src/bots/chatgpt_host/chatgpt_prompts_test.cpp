/*
 * Checks the exact text chatgpt_system_prompt builds for direct, channel and automatic sessions,
 * with and without tools. Each test starts from a fresh bot folder, so memory text can come only
 * from a MEMORY.md the test itself writes. Expected texts are put together from the shared prompt
 * constants, so rewording those does not break the tests as long as the two engine lines can still
 * be found.
 */
#include "bots/chatgpt_host/chatgpt_prompts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bots/engines/claude/claude_cli.hpp"
#include "bots/prompt/system_prompt.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::chatgpt_host {
namespace {

namespace fs = std::filesystem;

// Counts matches that do not overlap, as the search resumes after the whole piece: "aa" is found
// once in "aaa". The piece must not be empty, or the search would never move on.
std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(ChatGptPrompts, ADirectTurnSwapsTheTwoEngineLinesAndEndsWithTheGuideAndMemory) {
  const fs::path bot = test_support::make_temp_dir("bot");
  test_support::write_file(bot / "MEMORY.md", "- gosta de chá\n");
  const std::string prompt = chatgpt_system_prompt(
      {.instructions = "  Fale como pirata.  \n", .has_tools = true, .catalogue_guide = "GUIA DO CATÁLOGO tarn-ui\n"},
      bot);
  // The expected text keeps the newline that ends each replaced line, because every kept part
  // resumes at that newline and not after it. The first line must come before the second in the
  // base prompt, as the middle part's length is the distance between them.
  const std::string base(prompt::base_prompt());
  // Every line of the rules is kept but the two that speak of Bash and of reading projects.
  const std::size_t first = base.find("- Você não escreve código");
  const std::size_t second = base.find("- Você pode ler e pesquisar os projetos");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  std::string expected = base.substr(0, first) + std::string(kFirstEngineLine) +
                         base.substr(base.find('\n', first), second - base.find('\n', first)) +
                         std::string(kSecondEngineLine) + base.substr(base.find('\n', second));
  // Spaces and newlines around the instructions are trimmed, and one blank line parts each
  // section, even after a guide that already ends in a newline.
  expected += "\n\nFale como pirata.\n\nGUIA DO CATÁLOGO tarn-ui\n\n";
  ASSERT_TRUE(prompt.starts_with(expected)) << prompt;
  // Searching from the end of the expected text proves that the memory comes after the guide.
  EXPECT_NE(prompt.find("gosta de chá", expected.size()), std::string::npos);
  EXPECT_EQ(prompt.find("Bash, como mostra a skill"), std::string::npos);
  EXPECT_EQ(prompt.find(kBotNoTools), std::string::npos);
}

TEST(ChatGptPrompts, AChannelMemberAndAnAutomaticSessionGetNoGuide) {
  const fs::path bot = test_support::make_temp_dir("bot");
  const ChatGptPromptInput channel{.instructions = "Oi.", .has_tools = true, .channel = true,
                                   .catalogue_guide = "GUIA DO CATÁLOGO tarn-ui"};
  const std::string in_channel = chatgpt_system_prompt(channel, bot);
  // The folder holds no memory, so ending on the instructions shows that the guide passed in was
  // left out.
  EXPECT_TRUE(in_channel.ends_with("\n\nOi.")) << in_channel;
  EXPECT_EQ(count(in_channel, kFirstEngineLine), 1u);

  const ChatGptPromptInput automatic{.instructions = "Resuma o evento.\n", .has_tools = true, .automatic = true,
                                     .catalogue_guide = "GUIA DO CATÁLOGO tarn-ui"};
  // Unlike a direct turn, an automatic one keeps the instructions as given, with their final
  // newline.
  EXPECT_EQ(chatgpt_system_prompt(automatic, bot), std::string(claude::kAutomationPrompt) + "Resuma o evento.\n");
}

TEST(ChatGptPrompts, WithoutToolsTheTurnIsToldSoInItsOwnLanguage) {
  const fs::path bot = test_support::make_temp_dir("bot");
  const std::string chat = chatgpt_system_prompt({.instructions = "", .has_tools = false}, bot);
  EXPECT_TRUE(chat.ends_with("\n\n" + std::string(kBotNoTools))) << chat;
  // has_tools is left at its default, which has to be false for the notice to appear.
  const std::string automatic = chatgpt_system_prompt({.instructions = "Faça.", .automatic = true}, bot);
  EXPECT_EQ(automatic, std::string(claude::kAutomationPrompt) + "Faça.\n\n" + std::string(kAutomationNoTools));
}

}  // namespace
}  // namespace tarn::bots::chatgpt_host
