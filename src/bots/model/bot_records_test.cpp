/*
 * Pins the JSON forms of the bot records: which members may be missing, what the array form needs,
 * how empty values are written, and the exact text of each refusal. Two helpers parse the text to
 * a JSON value first and then read the record from it, while the settings tests read straight from
 * text. The difference shows in the messages, since only the direct reader reports a line and
 * column. The expected texts are compared whole, so rewording a reader's message breaks these
 * tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "bots/model/bot_home_file.hpp"
#include "bots/model/bot_records.hpp"
#include "bots/model/bot_settings.hpp"
#include "bots/model/chat_image.hpp"
#include "bots/model/delete_impact.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "support/must.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// Returns the message of a read that must fail. If the read succeeds, the expectation is recorded
// as failed and an empty string comes back, so the caller's comparison with the expected text
// fails as well.
template <typename T>
std::string read_failure_from_value(const std::string& text) {
  auto value = json::parse(text);
  test_support::must(value, "not JSON: " + text);
  auto read = json::from_value<T>(*value);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message;
}

// Returns the record of a read that must succeed. A refused read is recorded together with its
// message and gives a default T, so T has to be default constructible and the caller's comparison
// still runs.
template <typename T>
T read_from_value(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto read = json::from_value<T>(*value);
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message);
  return read ? *read : T{};
}

TEST(BotSettingsJson, MissingMembersTakeTheDefaultBotsValues) {
  // The empty object, the empty array and an object with only an unknown member all count as
  // "nothing given". The unknown member holds nested values to show that the reader skips it
  // whole.
  for (const char* text : {"{}", "[]", "{\"other\": [1, {\"x\": null}]}"}) {
    auto read = json::from_json<BotSettings>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, default_bot_config()) << text;
    EXPECT_EQ(read->name, "Lia");
    EXPECT_EQ(read->color, "rose");
    EXPECT_EQ(read->provider, "claude");
    EXPECT_EQ(read->approval_mode, ApprovalMode::Ask);
  }
  // A settings array may stop early: elements fill the members in field order, here name, title
  // and color, and the provider keeps its default. Records without defaults refuse a short array,
  // as the tests below show.
  auto three = json::from_json<BotSettings>(R"(["Ana", "Helps", "sky"])");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->name, "Ana");
  EXPECT_EQ(three->title, "Helps");
  EXPECT_EQ(three->color, "sky");
  EXPECT_EQ(three->provider, "claude");
}

TEST(BotSettingsJson, TheDefaultBotIsWrittenPrettyInItsKeyOrder) {
  // `title` and `defaultProjectId` are left out while empty, whereas `model` and `team` appear as
  // `null`. Both behaviours are part of the expected text.
  EXPECT_EQ(json::to_json_pretty(default_bot_config()),
            "{\n"
            "  \"name\": \"Lia\",\n"
            "  \"color\": \"rose\",\n"
            "  \"provider\": \"claude\",\n"
            "  \"model\": null,\n"
            "  \"approvalMode\": \"ask\",\n"
            "  \"team\": null,\n"
            "  \"projects\": [],\n"
            "  \"commands\": []\n"
            "}");
  BotSettings full = default_bot_config();
  full.title = "Helps";
  full.model = "m";
  full.approval_mode = ApprovalMode::Autonomous;
  full.team = "ops";
  full.default_project_id = "p1";
  full.projects = {{"p1", "One"}};
  full.commands = {"git *"};
  // Set here but absent from the expected output: `repos` is not written even when it holds
  // something.
  full.repos = {{"old", "Old"}};
  EXPECT_EQ(json::to_json(full),
            R"({"name":"Lia","title":"Helps","color":"rose","provider":"claude","model":"m",)"
            R"("approvalMode":"autonomous","team":"ops","defaultProjectId":"p1",)"
            R"("projects":[{"id":"p1","name":"One"}],"commands":["git *"]})");
}

// The column is where the reader stood when it gave up, counted from 1. In the first case the
// value `"Autonomous"` fills columns 18 to 29, so the error sits on its closing quote. The missing
// `name` is noticed only at the inner closing brace, column 25, and the duplicate at the end of
// the second key, column 20.
TEST(BotSettingsJson, WrongValuesFailWithTheReadersTexts) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"approvalMode": "Autonomous"})",
       "unknown variant `Autonomous`, expected `ask` or `autonomous` at line 1 column 29"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"projects": null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"({"projects": [{"id": "a"}]})", "missing field `name` at line 1 column 25"},
  };
  for (const auto& c : cases) {
    auto read = json::from_json<BotSettings>(c.text);
    // ASSERT and not EXPECT, because the next line reads `error()`, which is valid only on a
    // failed result.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

// In an object a missing title means none. An array has no names to tell what is absent, so its
// length must match and an empty title is spelled out as `null`.
TEST(BotProfileJson, TheTitleIsOptionalButTheArrayFormNeedsBoth) {
  EXPECT_EQ(read_from_value<BotProfile>(R"({"name": "Ana"})"), (BotProfile{"Ana", std::nullopt}));
  EXPECT_EQ(read_from_value<BotProfile>(R"(["Ana", null])"), (BotProfile{"Ana", std::nullopt}));
  EXPECT_EQ(read_failure_from_value<BotProfile>(R"(["Ana"])"),
            "invalid length 1, expected struct BotProfile with 2 elements");
  EXPECT_EQ(read_failure_from_value<BotProfile>(R"({"title": "x"})"), "missing field `name`");
}

TEST(NewBotJson, RequiredMembersAndTheSixElementArray) {
  const NewBot plain = read_from_value<NewBot>(R"({"name":"Ana","color":"sky","provider":"claude","instructions":"Hi"})");
  EXPECT_EQ(plain, (NewBot{"Ana", "sky", "claude", std::nullopt, "Hi", std::nullopt}));
  // The last element is an empty string and stays one: the team is present but empty, which
  // differs from the missing team of the object above.
  EXPECT_EQ(read_from_value<NewBot>(R"(["Ana","sky","claude",null,"Hi",""])"),
            (NewBot{"Ana", "sky", "claude", std::nullopt, "Hi", std::string()}));
  // The first case lacks both `name` and `instructions`, and the message names only the one that
  // comes first in field order.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"color":"sky","provider":"claude"})", "missing field `name`"},
      {R"({"name":"Ana","color":"sky","instructions":"Hi"})", "missing field `provider`"},
      {R"({"name":"Ana","color":"sky","provider":"claude"})", "missing field `instructions`"},
      {R"({"name":"Ana","color":"sky","provider":"claude","instructions":"Hi","team":7})",
       "invalid type: integer `7`, expected a string"},
      {R"(["Ana","sky","claude",null,"Hi"])", "invalid length 5, expected struct NewBot with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure_from_value<NewBot>(c.text), c.message) << c.text;
  EXPECT_EQ(read_from_value<BotSetup>(R"({"provider":"grok"})"), (BotSetup{"grok", std::nullopt, std::nullopt}));
  EXPECT_EQ(read_failure_from_value<BotSetup>(R"({"model":"m"})"), "missing field `provider`");
}

TEST(BotViewsJson, EveryMemberIsWrittenWithNullForNone) {
  EXPECT_EQ(json::to_json(BotSummary{"ana", "Ana", "sky", "claude", std::nullopt, std::nullopt}),
            R"({"id":"ana","name":"Ana","color":"sky","provider":"claude","model":null,"team":null})");
  EXPECT_EQ(json::to_json(BotDetail{"ana", "Ana", std::nullopt, "sky", "claude", std::nullopt, "Hi", "/b/ana",
                                    std::nullopt}),
            R"({"id":"ana","name":"Ana","title":null,"color":"sky","provider":"claude","model":null,)"
            R"("instructions":"Hi","folder":"/b/ana","team":null})");
  // The inner braces are the list with its single member, role "lead" with 2 under it; the final 1
  // is `runningWorkers`.
  EXPECT_EQ(json::to_json(DeleteImpact{{{"lead", 2}}, 1}),
            R"({"members":[{"role":"lead","under":2}],"runningWorkers":1})");
}

TEST(BotHomeFileJson, TheKindNamesTheDocument) {
  // A member the chosen kind doesn't have is ignored, so the `name` given with "memory" leaves no
  // trace. The next case puts `kind` last, since its position in the object doesn't matter.
  EXPECT_EQ(read_from_value<BotHomeFile>(R"({"kind":"memory","name":"x"})"), BotHomeFile(HomeMemory{}));
  EXPECT_EQ(read_from_value<BotHomeFile>(R"({"name":"trips","kind":"topic"})"), BotHomeFile(HomeTopic{"trips"}));
  EXPECT_EQ(read_from_value<BotHomeFile>(R"({"kind":"report","name":"week","version":3})"),
            BotHomeFile(HomeReport{"week", 3}));
  // In the array form the kind is the first element and the rest follow the field order of that
  // kind.
  EXPECT_EQ(read_from_value<BotHomeFile>(R"(["report","week",3])"), BotHomeFile(HomeReport{"week", 3}));
  // Lengths in these messages leave out the kind: `["topic"]` has length 0 and
  // `["report","a",1,2]` has length 3. Too few and too many elements get different wording. Kinds
  // are matched by case, so "Topic" is unknown although the message for a short array calls the
  // variant `BotHomeFile::Topic`.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"kind":"topic"})", "missing field `name`"},
      {R"({"kind":"report","name":"week"})", "missing field `version`"},
      {R"({"kind":"report","name":"week","version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"report","name":"week","version":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({"kind":"Topic","name":"x"})",
       "unknown variant `Topic`, expected one of `instructions`, `memory`, `topic`, `report`"},
      {R"({"name":"x"})", "missing field `kind`"},
      {R"("memory")", "invalid type: string \"memory\", expected internally tagged enum BotHomeFile"},
      {R"(["topic"])", "invalid length 0, expected struct variant BotHomeFile::Topic with 1 element"},
      {R"(["report","week"])", "invalid length 1, expected struct variant BotHomeFile::Report with 2 elements"},
      {R"(["topic","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["report","a",1,2])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_failure_from_value<BotHomeFile>(c.text), c.message) << c.text;
}

TEST(ChatImageJson, TheProviderIsAlwaysWrittenAndUploadsRefuseOtherMembers) {
  const ChatImage image = read_from_value<ChatImage>(R"({"id":"ab","name":"a.png","width":3,"height":4})");
  EXPECT_EQ(image, (ChatImage{"ab", "a.png", 3, 4, std::nullopt}));
  EXPECT_EQ(json::to_json(image), R"({"id":"ab","name":"a.png","width":3,"height":4,"provider":null})");
  // The object above may leave out `provider`, but the array must hold all five elements.
  EXPECT_EQ(read_failure_from_value<ChatImage>(R"(["ab","a.png",3,4])"),
            "invalid length 4, expected struct ChatImage with 5 elements");
  EXPECT_EQ(read_failure_from_value<ChatImage>(R"({"id":"ab","name":"a","width":-1,"height":4})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_from_value<ImageUpload>(R"(["a.png","AAAA"])"), (ImageUpload{"a.png", "AAAA"}));
  // Unlike the records above that skip unknown members, an upload with an extra one is refused.
  EXPECT_EQ(read_failure_from_value<ImageUpload>(R"({"name":"a","data":"","size":1})"),
            "unknown field `size`, expected `name` or `data`");
}

}  // namespace
}  // namespace tarn::bots
