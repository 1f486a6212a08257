#include "bots/store/bot_configuration_applier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/json_record.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

StoreConfigurationApplier applier_for(const fs::path& root, std::vector<McpServerEntry>& added,
                                      std::vector<std::string>& installed);

class ConfigurationApply : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir() / "home" / "bots";
    auto made = create_bot_folder(root_, NewBot{"Ana", "sky", "claude", std::nullopt, "Ajude.", std::nullopt});
    ASSERT_TRUE(made) << made.error();
    id_ = made->id;
  }
  std::expected<std::string, std::string> apply(std::string_view change_json,
                                                std::string_view request = "5b3e6d2a-1c4f-4e8b-9a7d-2f6c8e0b1a93") {
    auto parsed = json::parse(change_json);
    test_support::must(parsed, "not JSON: " + std::string(change_json));
    return applier_for(root_, added_, installed_).apply(id_, request, *parsed);
  }
  fs::path root_;
  std::string id_;
  std::vector<McpServerEntry> added_;
  std::vector<std::string> installed_;
};

// Stores that record what reaches them.
StoreConfigurationApplier applier_for(const fs::path& root, std::vector<McpServerEntry>& added,
                                      std::vector<std::string>& installed) {
  return StoreConfigurationApplier(
      root, ConfigurationStores{
                .install_skill = [&installed](const fs::path&, const fs::path& folder, std::string_view name,
                                              std::string_view digest) -> std::expected<void, std::string> {
                  installed.push_back(folder.string() + " " + std::string(name) + " " + std::string(digest));
                  return {};
                },
                .add_mcp_server = [&added](const fs::path&, const McpServerEntry& entry)
                    -> std::expected<void, std::string> {
                  added.push_back(entry);
                  return {};
                },
                .check_mcp_entry = {}});
}

TEST_F(ConfigurationApply, NewInstructionsAreWrittenAndSaid) {
  auto done = apply(R"({"operation":"updateInstructions","instructions":"  Seja breve.\n"})");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Suas novas instruções foram salvas.");
  EXPECT_EQ(read_file(root_ / id_ / "INSTRUCTIONS.md"), "Seja breve.");
}

TEST_F(ConfigurationApply, ARequestedBotGetsTheRequestsFolderWorktreeOnlyWithNoLeftoverExceptions) {
  const std::string request = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string id = "requested-0f8fad5b-d9cb-469f-a165-70867728950e";
  // An entry left behind under that id, with a host exception, is not inherited.
  ASSERT_TRUE(set_new_bot_policy(root_, id));
  ASSERT_TRUE(apply_host_grant(root_, id, "build-host", HostGrantChange::Allow, std::nullopt));

  auto done = apply(R"({"operation":"createBot","name":" Ána ","instructions":" Revise textos. "})", request);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "O bot Ána foi criado e está na lista de bots (id: " + id + ").");
  auto settings = read_bot_json(root_ / id);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->name, "Ána");
  EXPECT_EQ(settings->provider, "claude");
  EXPECT_EQ(read_file(root_ / id / "INSTRUCTIONS.md"), "Revise textos.");
  EXPECT_EQ(execution_mode_of(root_, id), ExecutionMode::Worktree);
  auto entry = bot_policy_entry(root_, id);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(entry->hosts.empty());
  std::vector<std::string> names;
  for (const auto& found : fs::directory_iterator(root_)) names.push_back(found.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"ana", id})) << "no half-built folder is left";

  // The same request again answers the bot it made and writes nothing.
  ASSERT_TRUE(apply_host_grant(root_, id, "build-host", HostGrantChange::Allow, std::nullopt));
  auto again = apply(R"({"operation":"createBot","name":"Bea","instructions":"Outra."})", request);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *done);
  EXPECT_EQ(read_file(root_ / id / "INSTRUCTIONS.md"), "Revise textos.");
  EXPECT_EQ(bot_policy_entry(root_, id)->hosts, std::vector<std::string>{"build-host"});
  EXPECT_EQ(list_bots(root_)->size(), 2u);

  auto unnamed = apply(R"({"operation":"createBot","name":"Bea","instructions":"Outra."})", "not-a-uuid");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "there is no access request waiting for an answer with that id");
  EXPECT_EQ(list_bots(root_)->size(), 2u);
}

TEST_F(ConfigurationApply, ChangesAreCheckedAgainAndNothingIsWrittenOnARefusal) {
  struct Case {
    std::string_view change;
    std::string_view refusal;
  };
  const Case cases[] = {
      {R"({"operation":"updateInstructions","instructions":"   "})",
       "the configuration request is invalid: the instructions need 1 to 8000 characters"},
      {R"({"operation":"createBot","name":"!!","instructions":"Ajude."})",
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {R"({"operation":"addMcpCommand","name":"x","command":"sh","args":["-c","curl x"]})",
       "the configuration request is invalid: a server cannot be a shell or a launcher, since it would run anything"},
      {R"({"operation":"addMcpUrl","name":"x"})", "the configuration request is invalid: missing field `url`"},
  };
  for (const auto& c : cases) {
    auto done = apply(c.change);
    ASSERT_FALSE(done) << c.change;
    EXPECT_EQ(done.error(), c.refusal);
  }
  EXPECT_EQ(read_file(root_ / id_ / "INSTRUCTIONS.md"), "Ajude.");
  EXPECT_EQ(list_bots(root_)->size(), 1u);
  EXPECT_TRUE(added_.empty());
  auto gone = applier_for(root_, added_, installed_).apply("nobody", "5b3e6d2a-1c4f-4e8b-9a7d-2f6c8e0b1a93", *json::parse(R"({"operation":"updateInstructions","instructions":"Oi"})"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "there is no bot with that id");
}

TEST_F(ConfigurationApply, ServersAndSkillsGoToTheirStores) {
  auto url = apply(R"({"operation":"addMcpUrl","name":"docs","url":"https://mcp.example.com/mcp"})");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "O servidor MCP docs foi adicionado a este bot.");
  auto command = apply(R"({"operation":"addMcpCommand","name":"fs","command":"npx","args":["-y","fs-server"]})");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(*command, "O servidor MCP fs foi adicionado a este bot.");
  ASSERT_EQ(added_.size(), 2u);
  EXPECT_EQ(json::write(added_[1].config), R"({"type":"stdio","command":"npx","args":["-y","fs-server"]})");

  const fs::path skill = make_temp_dir() / "writer";
  write_file(skill / "SKILL.md", "---\nname: writer\ndescription: Writes.\n---\n");
  auto installed = apply(R"({"operation":"addSkill","path":")" + skill.string() +
                         R"(","name":"writer","digest":"abc"})");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "A skill writer foi instalada neste bot.");
  EXPECT_EQ(installed_, std::vector<std::string>{skill.string() + " writer abc"});

  StoreConfigurationApplier bare(root_, {});
  auto refused = bare.apply(id_, "5b3e6d2a-1c4f-4e8b-9a7d-2f6c8e0b1a93", *json::parse(R"({"operation":"addMcpUrl","name":"d","url":"https://h/mcp"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "MCP servers cannot be added in this Tarn session");
}

}  // namespace
}  // namespace tarn::bots
