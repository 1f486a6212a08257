/*
 * Checks the parser on made-up output and the whole probe against an installed program. The parser
 * tests build replies with answer(), whose defaults give a matching, successful one, so a case
 * names only what it changes. The last test starts real processes and depends on the machine's
 * sign-in.
 */
#include "bots/engines/claude/claude_models.hpp"

#include <gtest/gtest.h>

#include "bots/engines/claude/claude_test_support.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::claude {
namespace {

// One output line: line feeds inside `models` are dropped.
std::string answer(std::string_view models, std::string_view id = "tarn-models", std::string_view subtype = "success") {
  std::string flat(models);
  // The parser splits output at line feeds, so a list written over several source lines would
  // otherwise reach it as broken JSON.
  std::erase(flat, '\n');
  models = flat;
  return R"({"type":"control_response","response":{"subtype":")" + std::string(subtype) + R"(","request_id":")" +
         std::string(id) + R"(","response":{"models":)" + std::string(models) + "}}}";
}

// The flag says whether a catalogue is expected. In the fourth case a good reply follows a failed
// one with the same id, and the result is still NoCatalog.
TEST(ClaudeModels, TheFirstMatchingControlResponseDecides) {
  const std::string good = answer(R"([{"value":"opus"}])");
  const std::pair<std::string, bool> cases[] = {
      {R"({"type":"system","subtype":"init"})" "\nnot json\n" + good, true},
      {answer(R"([{"value":"x"}])", "other") + "\n" + good, true},
      {answer(R"([{"value":"x"}])", "other"), false},
      {answer(R"([{"value":"x"}])", "tarn-models", "error") + "\n" + good, false},
      {answer(R"({"value":"x"})"), false},
      {"", false},
  };
  for (const auto& [output, found] : cases) {
    auto models = parse_claude_models(output);
    ASSERT_EQ(models.has_value(), found) << output;
    if (found) {
      EXPECT_EQ(models->at(0).id, "opus");
    } else {
      EXPECT_EQ(models.error(), ClaudeProbeError::NoCatalog);
    }
  }
}

// Of the ten entries three remain. The second "sonnet" loses to the first although that one was
// padded with spaces, and haiku's name falls back to its id because its display name is a control
// character.
TEST(ClaudeModels, EntriesAreCleanedAndBadOrRepeatedOnesLeftOut) {
  auto models = parse_claude_models(answer(R"([
      {"value":"default","displayName":"Default"},
      {"value":"  sonnet  ","displayName":" Sonnet ","description":"Fast","resolvedModel":"claude-sonnet-9"},
      {"value":"-flag"}, {"value":" "}, {"value":"two words"}, {"value":7}, {"displayName":"no value"},
      {"value":"opus","resolvedModel":"claude-opus-9"},
      {"value":"haiku","description":"Uses claude-haiku-9","resolvedModel":"claude-haiku-9","displayName":"\u0007"},
      {"value":"sonnet","displayName":"Second"}])"));
  ASSERT_TRUE(models);
  // Comparing the whole JSON also pins the order and the members written for each model.
  EXPECT_EQ(tarn_core::json::to_json(*models),
            R"([{"id":"sonnet","name":"Sonnet","description":"claude-sonnet-9 · Fast"},)"
            R"({"id":"opus","name":"opus","description":"claude-opus-9"},)"
            R"({"id":"haiku","name":"haiku","description":"Uses claude-haiku-9"}])");
}

TEST(ClaudeModelsReal, TheCatalogueAsksTheRealProgram) {
  testing::RealClaude claude;
  const BotModelCatalog ready = claude_model_catalog();
  EXPECT_EQ(ready.state, ModelCatalogState::Ready) << ready.detail.value_or("");
  EXPECT_FALSE(ready.models.empty());
  EXPECT_EQ(ready.detail, std::nullopt);

  {
    // Held in an inner block so that the environment change ends before the next probe.
    test_support::ScopedEnv signed_out("ANTHROPIC_API_KEY", nullptr);
    const BotModelCatalog catalog = claude_model_catalog();
    EXPECT_EQ(catalog.state, ModelCatalogState::SignedOut);
    EXPECT_EQ(catalog.detail, "Sign in to Claude Code to load its model catalog.");
  }
  // The first run already fails to start with NotFound, which becomes NotInstalled and then
  // Unavailable.
  const BotModelCatalog missing = claude_model_catalog("claude-not-installed-here");
  EXPECT_EQ(missing.state, ModelCatalogState::Unavailable);
  EXPECT_EQ(missing.detail, "Install or update the native Claude Code CLI and put it on the app's PATH.");
  EXPECT_TRUE(missing.models.empty());
}

}  // namespace
}  // namespace tarn::bots::claude
