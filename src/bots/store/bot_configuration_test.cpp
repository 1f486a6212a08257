#include "bots/store/bot_configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::make_temp_dir;
using test_support::write_file;

constexpr std::string_view kShapeRefusal =
    "the configuration request is invalid: use an HTTP(S) URL without credentials, query or fragment";
constexpr std::string_view kCommandRefusal =
    "the configuration request is invalid: use a command and literal arguments under 4 KB, without variables or "
    "credentials";

ConfigurationChange read(std::string_view text) {
  auto change = json::from_json<ConfigurationChange>(text);
  EXPECT_TRUE(change) << text << ": " << change.error().message;
  return change ? *change : ConfigurationChange{};
}

TEST(ConfigurationChangeJson, ReadsEveryFormAndWritesOperationFirstWithEveryMember) {
  struct Case {
    std::string_view in;
    std::string_view written;
  };
  const Case cases[] = {
      {R"({"operation":"addMcpCommand","name":"fs","command":"npx"})",
       R"({"operation":"addMcpCommand","name":"fs","command":"npx","args":[]})"},
      {R"({"operation":"addSkill","path":"/s"})", R"({"operation":"addSkill","path":"/s","name":"","digest":""})"},
      {R"({"url":"http://h/mcp","name":"h","operation":"addMcpUrl"})",
       R"({"operation":"addMcpUrl","name":"h","url":"http://h/mcp"})"},
      {R"(["createBot","Ana","Ajude."])", R"({"operation":"createBot","name":"Ana","instructions":"Ajude."})"},
      {R"({"operation":"updateInstructions","instructions":"Seja breve."})",
       R"({"operation":"updateInstructions","instructions":"Seja breve."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_json(read(c.in)), c.written) << c.in;
}

TEST(ConfigurationChangeJson, RefusesWhatIsNoChangeWithTheReadersTexts) {
  struct Case {
    std::string_view in;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"operation":"addSkill"})", "missing field `path`"},
      {R"({"operation":"addMcpUrl","name":"h","url":"http://h","headers":"x"})",
       "unknown field `headers`, expected `name` or `url`"},
      {R"({"operation":"AddMcpUrl","name":"h","url":"http://h"})",
       "unknown variant `AddMcpUrl`, expected one of `updateInstructions`, `addSkill`, `addMcpUrl`, `addMcpCommand`, "
       "`createBot`"},
      {R"(["createBot","Ana"])",
       "invalid length 1, expected struct variant ConfigurationChange::CreateBot with 2 elements"},
      {R"(["addMcpUrl","h","http://h","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"([])", "missing field `operation`"},
      {R"({"operation":"updateInstructions","instructions":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto change = json::from_value<ConfigurationChange>(*json::parse(c.in));
    ASSERT_FALSE(change) << c.in;
    EXPECT_EQ(change.error().message, c.message) << c.in;
  }
}

TEST(ConfigurationSecrets, FindsCredentialsByKeywordAndShape) {
  struct Case {
    std::string_view text;
    bool secret;
  };
  const Case cases[] = {
      {"Authorization: Bearer abc", true},
      {"--token", true},
      {"GITHUB_TOKEN=abc", true},
      {"--password", true},
      {"tokenizer", false},
      {"API_KEY=abc", false},
      {"https://mcp.example.com/token/list", false},
      {"sk-proj-abcdefghijklmnopqrstu", true},
      {"ghp_abcdefghijklmnopqrstuvwxyz", true},
      {"github_pat_11ABCDEFG0123456789", true},
      {"AKIAIOSFODNN7EXAMPLE", true},
      {"AIzaSyA-abcdefghijklmnopq", true},
      {"xoxb-1234567890-abcdefgh", true},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", true},
      {"sk-short", false},
      {"akiaiosfodnn7example", false},
      {"--server-port", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_secret(c.text), c.secret) << c.text;
}

class ConfigurationChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir() / "home" / "bots";
    auto made = create_bot_folder(root_, NewBot{"Ana", "sky", "claude", std::nullopt, "Ajude.", std::nullopt});
    ASSERT_TRUE(made) << made.error();
    bot_dir_ = root_ / made->id;
    skill_ = make_temp_dir() / "writer";
    write_file(skill_ / "SKILL.md", "---\nname: writer\ndescription: Writes.\n---\n");
  }
  std::string refusal(const ConfigurationChange& change, const McpEntryCheck& check = {}) {
    auto valid = validate_configuration_change(change, root_, bot_dir_, check);
    return valid ? std::string() : valid.error();
  }
  fs::path root_;
  fs::path bot_dir_;
  fs::path skill_;
};

TEST_F(ConfigurationChecks, RefuseEachUnsafeOrBadChangeWithItsText) {
  const std::string invalid = "the configuration request is invalid: ";
  std::string accents;
  for (int i = 0; i < 8000; ++i) accents += "é";
  std::vector<std::string> twenty(20, std::string(204, 'a'));
  twenty.back() += "aaaaaaaaaaaaaaaa";  // exactly 4096 bytes
  std::vector<std::string> over = twenty;
  over.back() += "a";
  struct Case {
    std::string_view label;
    ConfigurationChange change;
    std::string refusal;  // empty: passes
  };
  const Case cases[] = {
      {"blank instructions", UpdateInstructions{" \n\t "}, invalid + "the instructions need 1 to 8000 characters"},
      {"8000 two-byte characters", UpdateInstructions{accents}, ""},
      {"8001 characters", UpdateInstructions{std::string(8001, 'a')},
       invalid + "the instructions need 1 to 8000 characters"},
      {"relative skill path", AddSkill{"writer", "", ""}, invalid + "use the absolute path of an existing skill folder"},
      {"missing skill folder", AddSkill{(skill_ / "gone").string(), "", ""},
       invalid + "use the absolute path of an existing skill folder"},
      {"skill inside Tarn's data", AddSkill{bot_dir_.string(), "", ""},
       invalid + "a skill cannot come from Tarn's own data folder"},
      {"skill holding Tarn's data", AddSkill{root_.parent_path().parent_path().string(), "", ""},
       invalid + "a skill cannot come from Tarn's own data folder"},
      {"skill outside", AddSkill{skill_.string(), "", ""}, ""},
      {"not a URL", AddMcpUrl{"m", "not a url"}, invalid + "use a valid HTTP(S) MCP URL"},
      {"query", AddMcpUrl{"m", "https://mcp.example.com/mcp?key=1"}, std::string(kShapeRefusal)},
      {"empty query", AddMcpUrl{"m", "https://mcp.example.com/mcp?"}, std::string(kShapeRefusal)},
      {"fragment", AddMcpUrl{"m", "https://mcp.example.com/mcp#x"}, std::string(kShapeRefusal)},
      {"user", AddMcpUrl{"m", "https://me@mcp.example.com/mcp"}, std::string(kShapeRefusal)},
      {"password", AddMcpUrl{"m", "https://me:pw@mcp.example.com/mcp"}, std::string(kShapeRefusal)},
      {"ftp", AddMcpUrl{"m", "ftp://mcp.example.com/mcp"}, std::string(kShapeRefusal)},
      {"variable", AddMcpUrl{"m", "https://mcp.example.com/${KEY}"}, std::string(kShapeRefusal)},
      {"line break", AddMcpUrl{"m", "https://mcp.example.com/m\ncp"}, std::string(kShapeRefusal)},
      {"key shape in path", AddMcpUrl{"m", "https://mcp.example.com/ghp_abcdefghijklmnopqrstuvwxyz"},
       std::string(kShapeRefusal)},
      {"too long", AddMcpUrl{"m", "https://mcp.example.com/" + std::string(2048, 'a')}, std::string(kShapeRefusal)},
      {"token word in path", AddMcpUrl{"m", "https://mcp.example.com/token/mcp"}, ""},
      {"token word in path with query", AddMcpUrl{"m", "https://mcp.example.com/token/mcp?a=1"},
       std::string(kShapeRefusal)},
      {"plain http", AddMcpUrl{"m", "http://127.0.0.1:1234/mcp"}, ""},
      {"Bash", AddMcpCommand{"m", "/usr/bin/Bash", {}},
       invalid + "a server cannot be a shell or a launcher, since it would run anything"},
      {"env behind a backslash", AddMcpCommand{"m", "C:\\bin\\env", {"python3"}},
       invalid + "a server cannot be a shell or a launcher, since it would run anything"},
      {"python3", AddMcpCommand{"m", "python3", {"-m", "server"}}, ""},
      {"21 arguments", AddMcpCommand{"m", "python3", std::vector<std::string>(21, "a")}, std::string(kCommandRefusal)},
      {"1025-byte argument", AddMcpCommand{"m", "python3", {std::string(1025, 'a')}}, std::string(kCommandRefusal)},
      {"4096 bytes of arguments", AddMcpCommand{"m", "python3", twenty}, ""},
      {"4097 bytes of arguments", AddMcpCommand{"m", "python3", over}, std::string(kCommandRefusal)},
      {"--token", AddMcpCommand{"m", "python3", {"--token"}}, std::string(kCommandRefusal)},
      {"assigned TOKEN", AddMcpCommand{"m", "python3", {"GITHUB_TOKEN=x"}}, std::string(kCommandRefusal)},
      {"tokenizer", AddMcpCommand{"m", "python3", {"tokenizer"}}, ""},
      {"API_KEY=", AddMcpCommand{"m", "python3", {"API_KEY=x"}}, ""},
      {"variable argument", AddMcpCommand{"m", "python3", {"${HOME}"}}, std::string(kCommandRefusal)},
      {"tab in command", AddMcpCommand{"m", "python\t3", {}}, std::string(kCommandRefusal)},
      {"bot without a name", CreateBot{"  ", "Ajude."},
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {"bot without instructions", CreateBot{"Bia", " "}, "the instructions need 1 to 8000 characters"},
      {"bot", CreateBot{" Bia ", " Ajude. "}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.change), c.refusal) << c.label;
}

TEST_F(ConfigurationChecks, McpChangesAreCheckedAgainstTheBotsServersLast) {
  std::vector<McpServerEntry> seen;
  const McpEntryCheck taken = [&](const fs::path& dir, const McpServerEntry& entry) -> std::expected<void, std::string> {
    EXPECT_EQ(dir, bot_dir_);
    seen.push_back(entry);
    return std::unexpected("the MCP servers are not valid: " + entry.name + ": that name is already in use");
  };
  EXPECT_EQ(refusal(AddMcpUrl{"docs", "https://mcp.example.com/mcp"}, taken),
            "the MCP servers are not valid: docs: that name is already in use");
  EXPECT_EQ(refusal(AddMcpUrl{"docs", "https://mcp.example.com/mcp?q"}, taken), kShapeRefusal)
      << "the change's own checks come first";
  EXPECT_EQ(refusal(UpdateInstructions{"Ajude."}, taken), "") << "only MCP changes reach the servers";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(json::write(seen[0].config), R"({"type":"http","url":"https://mcp.example.com/mcp"})");
}

TEST(ConfigurationTranslation, McpEntriesAndTheNewBotsForm) {
  auto url = mcp_server_for_change(AddMcpUrl{"docs", "https://mcp.example.com/mcp"});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->name, "docs");
  EXPECT_EQ(json::write(url->config), R"({"type":"http","url":"https://mcp.example.com/mcp"})");
  auto command = mcp_server_for_change(AddMcpCommand{"fs", "npx", {"-y", "server"}});
  ASSERT_TRUE(command);
  EXPECT_EQ(json::write(command->config), R"({"type":"stdio","command":"npx","args":["-y","server"]})");
  EXPECT_FALSE(mcp_server_for_change(CreateBot{"Bia", "Ajude."}));
  EXPECT_EQ(bot_setup_for_change(" Bia\n", "\u00a0Ajude. "),
            (NewBot{"Bia", "sky", "claude", std::nullopt, "Ajude.", std::nullopt}));
}

std::vector<std::string> file_names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("f" + std::to_string(i) + ".md");
  return names;
}

TEST(ConfigurationCard, LinesOfEachChange) {
  struct Case {
    ConfigurationChange change;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {UpdateInstructions{"  Seja breve.\n"}, {"Seja breve."}},
      {AddMcpUrl{"docs", "https://mcp.example.com/mcp"}, {"docs", "https://mcp.example.com/mcp"}},
      {AddMcpCommand{"fs", "npx", {"-y", "a \"b\""}}, {"fs", R"(["npx","-y","a \"b\""])"}},
      {AddMcpCommand{"fs", "/usr/bin/server", {}}, {"fs", R"(["/usr/bin/server"])"}},
      {CreateBot{" Bia ", " Ajude. "}, {"Bia", "Ajude."}},
  };
  for (const auto& c : cases) EXPECT_EQ(configuration_card_lines(c.change), c.lines) << json::to_json(c.change);
  EXPECT_EQ(configuration_card_lines(AddSkill{"/s/writer", "writer", "d"}, file_names(2)),
            (std::vector<std::string>{"writer", "/s/writer", "2 files: f1.md, f2.md"}));
}

TEST(ConfigurationCard, SkillFilesLineShowsTwentyNamesAndCountsTheRest) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? ", f" : "f") + std::to_string(i) + ".md";
  EXPECT_EQ(skill_files_line(file_names(20)), "20 files: " + twenty);
  EXPECT_EQ(skill_files_line(file_names(25)), "25 files: " + twenty + " and 5 more");
  EXPECT_EQ(skill_files_line(file_names(21)), "21 files: " + twenty + " and 1 more");
}

TEST_F(ConfigurationChecks, PreparingASkillTakesTheFoldersNameAndDigest) {
  std::vector<fs::path> read_folders;
  const ConfigurationReaders readers{
      .read_skill = [&](const fs::path& folder) -> std::expected<SkillPreview, std::string> {
        read_folders.push_back(folder);
        return SkillPreview{.name = "writer", .digest = std::string(64, 'a'), .files = file_names(25)};
      },
      .check_mcp_entry = {}};
  ConfigurationChange change = AddSkill{skill_.string(), "other-name", "bot-digest"};
  auto lines = prepare_configuration_change(root_, bot_dir_.filename().string(), change, readers);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(change, (ConfigurationChange{AddSkill{skill_.string(), "writer", std::string(64, 'a')}}));
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], "writer");
  EXPECT_EQ((*lines)[1], skill_.string());
  EXPECT_TRUE((*lines)[2].starts_with("25 files: f1.md, ")) << (*lines)[2];
  EXPECT_EQ(read_folders, std::vector<fs::path>{skill_});

  ConfigurationChange other = UpdateInstructions{"Ajude."};
  auto unknown = prepare_configuration_change(root_, "nobody", other, readers);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "there is no bot with that id");
  const ConfigurationReaders refusing{
      .read_skill = [](const fs::path&) -> std::expected<SkillPreview, std::string> {
        return std::unexpected("the skill has a link, which Tarn does not copy");
      },
      .check_mcp_entry = {}};
  auto linked = prepare_configuration_change(root_, bot_dir_.filename().string(), change, refusing);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the skill has a link, which Tarn does not copy");
}

TEST(ConfigurationTool, DefinitionNamesEveryOperationInOrder) {
  const json::Value tool = bot_configure_tool();
  EXPECT_EQ(*tool.as_object()->find("name"), json::Value("bot_configure"));
  EXPECT_TRUE(tool.as_object()->find("description")->as_string()->starts_with("No chat direto, proponha"));
  const auto& schema = *tool.as_object()->find("inputSchema")->as_object();
  EXPECT_EQ(json::write(*schema.find("required")), R"(["reason","change"])");
  EXPECT_EQ(*schema.find("additionalProperties"), json::Value(false));
  const auto& variants = *schema.find("properties")->as_object()->find("change")->as_object()->find("oneOf");
  ASSERT_EQ(variants.as_array()->size(), 5u);
  EXPECT_EQ(json::write((*variants.as_array())[3]),
            R"({"type":"object","properties":{"operation":{"const":"addMcpCommand"},"name":{"type":"string"},)"
            R"("command":{"type":"string"},"args":{"type":"array","items":{"type":"string"}}},)"
            R"("required":["operation","name","command"],"additionalProperties":false})");
  EXPECT_EQ(json::write((*variants.as_array())[1]),
            R"({"type":"object","properties":{"operation":{"const":"addSkill"},"path":{"type":"string"}},)"
            R"("required":["operation","path"],"additionalProperties":false})");
}

}  // namespace
}  // namespace tarn::bots
