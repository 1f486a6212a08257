// The prompt commands through the program's dispatcher, on a registered
// repository in a real app database.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/prompt_file.hpp"
#include "core/test_repos.hpp"
#include "support/command_app.hpp"
#include "support/temp_env.hpp"

namespace tarn::agents {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

struct PromptApp : test_support::CommandApp {
  PromptApp() : CommandApp("prompt-app") {}
};

// Writing the argument through the JSON writer escapes the prompt, so a test can pass any text.
std::string prompt_args(const std::string& prompt) { return json::write(json::Object{{"prompt", prompt}}); }

TEST(AgentPrompt, AcceptsFiveHundredThousandBytesAndRefusesOneMore) {
  PromptApp app;
  // The limit itself is still accepted. The pair of calls, at `kPromptLimit` and one byte above,
  // catches a comparison that is off by one.
  const std::string limit(tarn_core::file_image::kPromptLimit, 'p');
  auto written = app.call("write_agent_prompt", prompt_args(limit));
  ASSERT_TRUE(written.ok) << written.json;
  // On success the command answers a JSON string with the path of the file it wrote; reading that
  // file back proves that the prompt was not cut.
  auto path = json::from_json<std::string>(written.json);
  ASSERT_TRUE(path);
  EXPECT_EQ(test_support::read_file(*path), limit);

  auto refused = app.call("write_agent_prompt", prompt_args(limit + "p"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"kind":"fileSystem","message":"the prompt is too long"})");
}

TEST(AgentPrompt, PreparesOnlyForAWorktreeOfARegisteredProject) {
  PromptApp app;
  // The registered repository's own folder counts as one of its worktrees.
  auto prepared = app.call("prepare_agent_prompt",
                           json::write(json::Object{{"worktreePath", app.repo.string()}, {"prompt", "Fix it."}}));
  ASSERT_TRUE(prepared.ok) << prepared.json;
  EXPECT_EQ(test_support::read_file(*json::from_json<std::string>(prepared.json)), "Fix it.");

  // The folder exists, so the refusal is due to its belonging to no registered project and not to
  // a missing path.
  const std::string stranger = test_support::make_temp_dir("stranger").string();
  auto refused = app.call("prepare_agent_prompt",
                          json::write(json::Object{{"worktreePath", stranger}, {"prompt", "Fix it."}}));
  EXPECT_FALSE(refused.ok);
  // Only the fixed beginning of the message is compared.
  EXPECT_NE(refused.json.find("worktree not found: "), std::string::npos) << refused.json;
}

}  // namespace
}  // namespace tarn::agents
