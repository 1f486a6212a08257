/*
 * Drives the tool executor end to end against a real bot folder in a temporary directory. Each
 * test sends a session key, a tool name and JSON text through run(), then checks the answer and
 * reads the files back from disk, so a tool that answers well but writes the wrong thing still
 * fails. SetUp gives every test a fresh folder for the bot "lia" with the same settings, and later
 * calls in one test build on what earlier calls wrote.
 */
#include "bots/tools/bot_tool_service.hpp"

#include <gtest/gtest.h>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/tools/bot_tool_setup.hpp"
#include "bots/tools/memory_tools.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::tools {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::read_file;
using test_support::write_file;

// The JSON tool result reduced to the two values the tests compare.
struct Answer {
  std::string text;
  bool is_error = false;
};

// Builds one bot and one service per test. The expected texts rely on the exact settings written
// in SetUp, so changing them here breaks the refusal table and the full read-self comparison.
class BotToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::make_temp_dir("bots");
    // The id is derived from the name: "Lia" becomes "lia", which is the id the session keys below
    // carry. A fatal assertion here keeps GoogleTest from running the test body on a half-made
    // folder.
    auto made = create_bot_folder(root, NewBot{"Lia", "rose", "claude", std::nullopt, "Seja breve.", std::nullopt});
    ASSERT_TRUE(made) << made.error();
    folder = root / made->id;
    ASSERT_TRUE(change_bot_settings(root, "lia", [](BotSettings& settings) -> std::expected<void, std::string> {
      // One granted project and two command patterns give the read tool lists to show and
      // removeCommand something to remove.
      settings.projects = {{"p1", "Loja"}};
      settings.commands = {"npm test", "make *"};
      return {};
    }));
    service = make_bot_tool_service(root);
  }

  Answer run(std::string_view key, std::string_view tool, std::string_view arguments) {
    // Text that does not parse fails the test but does not stop it: a default Value is sent
    // instead, so the error result is never dereferenced.
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    const json::Value result = service->run_bot_tool(key, tool, parsed ? *parsed : json::Value());
    // Every answer has the one form: one text item, then the flag.
    const json::Object& object = *result.as_object();
    EXPECT_EQ(object.begin()->first, "content");
    const json::Array& content = *object.find("content")->as_array();
    // Must hold before content[0] is read on the next line.
    test_support::must(content.size() == 1, "not one text item");
    return {*content[0].as_object()->find("text")->as_string(), *object.find("isError")->as_bool()};
  }

  fs::path root;
  fs::path folder;
  std::shared_ptr<BotToolService> service;
};

// Runs every refusal against one bot and compares its files once at the end, so a refusal that
// wrote something on the way is caught even if its text is right.
TEST_F(BotToolsTest, RefusalsAnswerTheirTextAndChangeNothing) {
  struct Case {
    // The key is judged before the tool name. "agent-1" is no bot key and "bot:lia:t1:x" has one
    // part too many, so even the unknown tool sent with the latter gets the bots-only text.
    std::string_view key;
    // Tool names match exactly, with no trimming or case folding. "bot_read_self " with its
    // trailing space is unknown, and the answer repeats it as sent, which is why two spaces stand
    // before "não".
    std::string_view tool;
    // Arguments may be an object or an array whose first element is the operation and whose rest
    // are its fields in order. The tag is not counted in lengths: ["removeSkill"] reports length 0
    // and ["removeSkill","a","b"] reports length 2. Null fields of updateProfile count as not
    // given, so ["updateProfile",null,null] asks for no change at all, while a null for the
    // required instructions is a type error.
    std::string_view arguments;
    // Compared in full, so wording, quoting and the order of the listed variants are all fixed by
    // this table.
    std::string_view text;
  };
  // Several rows sit right at a limit or differ by one detail. The team label has 25 characters
  // against a limit of 24, "*****" has an accepted length but no letter or digit, "Sky" fails
  // where "sky" is accepted, and "npm test " misses the stored "npm test" by one space. The row
  // with name "Ana" and a bad colour also shows that a valid field is not saved when another one
  // is refused. For the memory update, a blank add and a numeric remove both count as missing.
  const Case cases[] = {
      {"agent-1", "bot_read_self", "{}", "Só um bot pode usar esta ferramenta."},
      {"bot:lia:t1:x", "no_such_tool", "{}", "Só um bot pode usar esta ferramenta."},
      {"bot:lia:t1", "BOT_READ_SELF", "{}", "A ferramenta BOT_READ_SELF não existe para bots."},
      {"bot:lia:t1", "bot_read_self ", "{}", "A ferramenta bot_read_self  não existe para bots."},
      {"bot:lia:ch-general", "bot_read_self", "{}", "Configurações pessoais só podem ser lidas no chat direto."},
      {"bot:lia:ch-general", "bot_adjust_self", R"({"operation":"updateInstructions","instructions":"x"})",
       "Ajustes pessoais só podem ser feitos no chat direto."},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile"})",
       "Informe pelo menos um campo de perfil para atualizar."},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"x","force":true})",
       "unknown field `force`, expected `name`"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"grantAll"})",
       "unknown variant `grantAll`, expected one of `updateInstructions`, `updateProfile`, `removeSkill`, "
       "`removeMcpServer`, `removeCommand`"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"removeCommand"})", "missing field `pattern`"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"removeCommand","name":"make *"})",
       "unknown field `name`, expected `pattern`"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile","title":7})",
       "invalid type: integer `7`, expected a string"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateInstructions","instructions":null})",
       "invalid type: null, expected a string"},
      {"bot:lia:t1", "bot_adjust_self", "[]", "missing field `operation`"},
      {"bot:lia:t1", "bot_adjust_self", R"(["removeSkill"])",
       "invalid length 0, expected struct variant SelfAdjustment::RemoveSkill with 1 element"},
      {"bot:lia:t1", "bot_adjust_self", R"(["removeSkill","a","b"])",
       "invalid length 2, expected 1 element in sequence"},
      {"bot:lia:t1", "bot_adjust_self", R"("removeSkill")",
       "invalid type: string \"removeSkill\", expected internally tagged enum SelfAdjustment"},
      {"bot:lia:t1", "bot_adjust_self", R"(["updateProfile",null,null])",
       "Informe pelo menos um campo de perfil para atualizar."},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile","name":"*****"})",
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile","name":"Ana","color":"Sky"})",
       "that colour is not one Tarn offers"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile","team":"a team label of 25 chars!"})",
       "the team name is longer than 24 characters"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"updateInstructions","instructions":"   "})",
       "the instructions need 1 to 8000 characters"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"tarn"})",
       "the bot has no skill with that name"},
      {"bot:lia:t1", "bot_adjust_self", R"({"operation":"removeCommand","pattern":"npm test "})",
       "that command pattern is not allowed: the bot has no such pattern"},
      {"bot:ghost:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"x"})",
       "there is no bot with that id"},
      {"bot:lia:t1", "bot_memory_update", R"({"add":"  ","remove":3})",
       "Informe add (uma nota para guardar) ou remove (um trecho da nota a apagar)."},
      {"bot:lia:t1", "bot_memory_update", R"({"remove":"ab"})",
       "the memory note is not valid: say at least 3 characters of the note to remove"},
      {"bot:lia:t1", "bot_memory_topic", R"({"topic":"  "})", "Informe o tópico com o campo topic."},
      {"bot:lia:t1", "bot_memory_topic", R"({"topic":"Plans","add":"x"})",
       "the memory note is not valid: a topic name has lowercase letters, digits and dashes"},
      {"bot:lia:t1", "bot_memory_topic", R"({"topic":"plans"})",
       "the memory note is not valid: there is no topic plans"},
  };
  // Taken after SetUp and before the first call, as the state each refusal has to leave behind.
  const std::string settings_before = read_file(folder / "bot.json");
  const std::string instructions_before = read_file(folder / "INSTRUCTIONS.md");
  for (const Case& c : cases) {
    const Answer answer = run(c.key, c.tool, c.arguments);
    // Non-fatal checks let the remaining rows run after a mismatch, and the streamed key, tool and
    // arguments tell which row failed.
    EXPECT_EQ(answer.text, c.text) << c.key << " " << c.tool << " " << c.arguments;
    EXPECT_TRUE(answer.is_error) << c.tool << " " << c.arguments;
  }
  EXPECT_EQ(read_file(folder / "bot.json"), settings_before);
  EXPECT_EQ(read_file(folder / "INSTRUCTIONS.md"), instructions_before);
  // The bot has no notes yet, so a refused memory call must not even create the file or the topic
  // folder.
  EXPECT_FALSE(fs::exists(folder / "MEMORY.md"));
  EXPECT_FALSE(fs::exists(folder / "memory"));
}

// Compares the whole answer, then takes a needed file away to see the read fail openly.
TEST_F(BotToolsTest, ReadSelfShowsTheSettingsAndNothingOfTheFolder) {
  const Answer answer = run("bot:lia:t1", "bot_read_self", "{}");
  ASSERT_FALSE(answer.is_error) << answer.text;
  // Fixes the member order as well as the values. Unset settings appear as null and empty lists as
  // [], not as missing members, and a single granted project does not become the default one.
  EXPECT_EQ(answer.text,
            R"({"profile":{"name":"Lia","title":null,"color":"rose","provider":"claude","model":null,)"
            R"("teamLabel":null},"instructions":"Seja breve.","approvalMode":"ask",)"
            R"("projects":[{"id":"p1","name":"Loja"}],"defaultProjectId":null,"commands":["npm test","make *"],)"
            R"("skills":[],"mcpServers":[]})");
  EXPECT_EQ(answer.text.find(root.string()), std::string::npos);

  // A bot whose instructions are gone fails with the system's text, not an empty field.
  fs::remove(folder / "INSTRUCTIONS.md");
  // Matched as a part of the text because only the system's message for a missing file matters
  // here.
  const Answer missing = run("bot:lia:t1", "bot_read_self", "{}");
  EXPECT_TRUE(missing.is_error);
  EXPECT_NE(missing.text.find("No such file or directory"), std::string::npos) << missing.text;
}

// Walks one bot through a chain of adjustments. Each step relies on the values left by the step
// before, so the order of the calls matters.
TEST_F(BotToolsTest, AdjustmentsChangeOnlyWhatTheyName) {
  // The name is not sent and must stay "Lia"; the team is sent as " Casa " and must be stored as
  // "Casa".
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self",
                R"({"operation":"updateProfile","title":"Agenda","color":"sky","model":"claude-x","team":" Casa "})")
                .text,
            "Atualizei seu perfil. A mudança vale na próxima resposta.");
  auto settings = read_bot_json(folder);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->name, "Lia");
  EXPECT_EQ(settings->title, "Agenda");
  EXPECT_EQ(settings->color, "sky");
  EXPECT_EQ(settings->model, "claude-x");
  EXPECT_EQ(settings->team, "Casa");
  // A profile update rewrites settings in the same file as the command patterns, so these must
  // survive it.
  EXPECT_EQ(settings->commands, (std::vector<std::string>{"npm test", "make *"}));

  // Blank texts clear; a model past the schema's 80 but within 256 is kept.
  const std::string long_model(100, 'm');
  EXPECT_FALSE(run("bot:lia:t1", "bot_adjust_self",
                   R"({"operation":"updateProfile","title":"  ","team":"","model":")" + long_model + R"("})")
                   .is_error);
  // The earlier value is a snapshot, so the file has to be read again after each call.
  settings = read_bot_json(folder);
  // Cleared means absent, not an empty string.
  EXPECT_EQ(settings->title, std::nullopt);
  EXPECT_EQ(settings->team, std::nullopt);
  EXPECT_EQ(settings->model, long_model);

  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self",
                R"({"operation":"updateInstructions","instructions":"\n  Fale de viagens.  \n"})")
                .text,
            "Atualizei suas instruções. A mudança vale na próxima resposta.");
  // Outer spaces and newlines are cut and the inner text is kept; the file ends without a newline.
  EXPECT_EQ(read_file(folder / "INSTRUCTIONS.md"), "Fale de viagens.");

  // A null profile field is absent, in the object form and in the array form alike.
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"({"operation":"updateProfile","name":null,"title":"Roteiros"})").text,
            "Atualizei seu perfil. A mudança vale na próxima resposta.");
  // After the tag the positions are name, title and colour, so "amber" lands in the colour. Later
  // fields may be left out. The null title must leave "Roteiros" from the call before in place.
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"(["updateProfile",null,null,"amber"])").text,
            "Atualizei seu perfil. A mudança vale na próxima resposta.");
  settings = read_bot_json(folder);
  EXPECT_EQ(settings->name, "Lia");
  EXPECT_EQ(settings->title, "Roteiros");
  EXPECT_EQ(settings->color, "amber");

  // The pattern is compared as plain text, so "make *" removes only the entry spelled that way.
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeCommand","pattern":"make *"})").text,
            "Removi o padrão de comando make *.");
  EXPECT_EQ(read_bot_json(folder)->commands, std::vector<std::string>{"npm test"});
  // The array form removes the last pattern, which leaves an empty list.
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"(["removeCommand","npm test"])").text,
            "Removi o padrão de comando npm test.");
  EXPECT_TRUE(read_bot_json(folder)->commands.empty());
}

// Covers an active skill, an inactive one and a symbolic link posing as a skill.
TEST_F(BotToolsTest, RemoveSkillDeletesOnlyARealSkillFolder) {
  write_file(folder / ".claude/skills/notas/SKILL.md", "---\nname: notas\n---\n");
  write_file(folder / ".claude/inactive-skills/velha/SKILL.md", "x");
  const fs::path outside = test_support::make_temp_dir("outside");
  write_file(outside / "SKILL.md", "kept");
  // The link leads out of the bot's folder. Following it on removal would delete files that do not
  // belong to the bot.
  fs::create_directory_symlink(outside, folder / ".claude/skills/elo");

  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"notas"})").text,
            "Removi a skill notas.");
  EXPECT_EQ(run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"velha"})").text,
            "Removi a skill velha.");
  // The link is answered like a skill that does not exist.
  const Answer linked = run("bot:lia:t1", "bot_adjust_self", R"({"operation":"removeSkill","name":"elo"})");
  EXPECT_EQ(linked.text, "the bot has no skill with that name");
  EXPECT_FALSE(fs::exists(folder / ".claude/skills/notas"));
  EXPECT_FALSE(fs::exists(folder / ".claude/inactive-skills/velha"));
  // Proves that the link's target was left alone, whatever the answer said.
  EXPECT_EQ(read_file(outside / "SKILL.md"), "kept");
}

// Follows notes and topics through adding, removing, reading and rewriting.
TEST_F(BotToolsTest, MemoryToolsWriteInDirectChatsAndChannels) {
  // One note comes from a channel and the next from a direct chat; the removal below finds both,
  // so the two conversations share one memory.
  EXPECT_EQ(run("bot:lia:ch-general", "bot_memory_update", R"({"add":"  Gosta de café  "})").text, "Anotei.");
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_update", R"({"add":"Café sem açúcar"})").text, "Anotei.");
  // "café" matches "Gosta de café" and "Café sem açúcar", so matching ignores case and the count
  // is 2. One call may both remove and add, and the answer tells both.
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_update", R"({"remove":"café","add":"Prefere chá"})").text,
            "Apaguei 2 nota(s) que citavam \"café\". Anotei.");
  const std::string memory = read_file(folder / "MEMORY.md");
  // A note is stored as a list item with its UTC date in brackets before the text.
  EXPECT_NE(memory.find("- [" + utc_date_today() + "] Prefere chá"), std::string::npos) << memory;
  EXPECT_EQ(memory.find("Café sem açúcar"), std::string::npos) << memory;
  EXPECT_EQ(memory.find("Gosta de café"), std::string::npos) << memory;

  // The topic name is trimmed before it is checked and used, so " viagem-lisboa " names the file
  // viagem-lisboa.md.
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_topic", R"({"topic":" viagem-lisboa ","add":"Hotel no Chiado","title":"Lisboa"})")
                .text,
            "Anotei no tópico viagem-lisboa.");
  // `add` wins over `write`, which would replace the topic.
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_topic", R"({"topic":"viagem-lisboa","add":"Voo às 9h","write":"y"})").text,
            "Anotei no tópico viagem-lisboa.");
  // With neither add nor write the call reads, and the answer is the topic file unchanged.
  const Answer topic = run("bot:lia:t1", "bot_memory_topic", R"({"topic":"viagem-lisboa"})");
  EXPECT_FALSE(topic.is_error);
  EXPECT_EQ(topic.text, read_file(folder / "memory/viagem-lisboa.md"));
  EXPECT_NE(topic.text.find("Hotel no Chiado"), std::string::npos);
  EXPECT_NE(topic.text.find("Voo às 9h"), std::string::npos);
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_topic", R"({"topic":"viagem-lisboa","write":"Tudo novo"})").text,
            "Reescrevi o tópico viagem-lisboa.");
  // The write replaced everything, earlier notes included, and added nothing around the new text.
  EXPECT_EQ(run("bot:lia:t1", "bot_memory_topic", R"({"topic":"viagem-lisboa"})").text, "Tudo novo");
}

// Shows the contract between a row and the executor: the refusal is applied first, and the body
// sees the parsed context.
TEST_F(BotToolsTest, AnotherFileAddsItsRow) {
  // The service from setup already has a row of this name, so this one replaces it; the "ok"
  // answer below can only come from the new body.
  service->add_tool({"bot_ui_catalog", std::string("O catálogo de UI pertence ao chat direto."),
                     [](const BotToolService&, const BotToolContext& context, const json::Value&) -> ToolOutcome {
                       // For the key "bot:lia:t9" the owner id is "t9".
                       return "ok " + context.owner_id;
                     }});
  EXPECT_EQ(run("bot:lia:t9", "bot_ui_catalog", "{}").text, "ok t9");
  // Had the body run, the answer would have been "ok sala".
  const Answer channel = run("bot:lia:ch-sala", "bot_ui_catalog", "{}");
  EXPECT_EQ(channel.text, "O catálogo de UI pertence ao chat direto.");
  EXPECT_TRUE(channel.is_error);
}

}  // namespace
}  // namespace tarn::bots::tools
