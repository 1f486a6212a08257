/*
 * Pins the tool answers as exact JSON text, key order included, so renaming or moving a key fails
 * here. It also covers how a worker's answer is chosen from report and screen, and how docs_tool
 * lists, reads and refuses guides.
 */
#include "orchestration/tool_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orchestration/guide_files.hpp"
#include "orchestration/guides.hpp"
#include "orchestration/service.hpp"

namespace tarn::orchestration::tools {
namespace {

// Repeats a string rather than a char, so that it can also build texts of multi-byte characters.
std::string chars(std::size_t n, std::string_view c) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += c;
  return out;
}

// 8000 characters stay whole and one more drops the first. The "é" text is 16000 bytes in UTF-8,
// so a cut by bytes would halve it.
TEST(ToolAnswers, OutputTailKeepsTheLastCharactersNotBytes) {
  EXPECT_EQ(output_tail(chars(8000, "x")), chars(8000, "x"));
  EXPECT_EQ(output_tail("y" + chars(8000, "x")), chars(8000, "x"));
  EXPECT_EQ(output_tail(chars(8000, "é")), chars(8000, "é"));
}

TEST(ToolAnswers, MemberFormsShowNullsTheStartAndBothStatusSpellings) {
  team::TeamMember member;
  member.id = "m1";
  member.worktree = "/w";
  member.role = "Dev";
  member.task = "t";
  // With no start attempted, the JSON ends at startWhenReleased and has no started key.
  AddedMember plain{member, StartNotAttempted{}};
  EXPECT_EQ(json::write(added_member_json(plain)),
            R"({"memberId":"m1","parentId":null,"kind":"agent","role":"Dev","orchestrator":false,"agent":null,)"
            R"("worktree":"/w","task":"t","acceptance":"","taskState":null,"dependsOn":[],"executionWorktree":null,)"
            R"("dispatchState":null,"workerState":null,"startWhenReleased":false})");
  // Only the ending is compared, as the member part is already pinned above.
  const std::string failed = json::write(added_member_json({member, StartFailed{"no"}}));
  EXPECT_TRUE(failed.ends_with(R"("startWhenReleased":false,"started":false,"startError":"no"})"));
  // The worktree shown inside started is the worker's "/w2", not the member's "/w".
  const std::string started =
      json::write(added_member_json({member, StartedWorker{"m1", "s1", "/w2", HarnessId::Codex}}));
  EXPECT_TRUE(started.ends_with(R"("started":{"memberId":"m1","agent":"codex","worktree":"/w2"}})"));

  AskAnswer answer{std::nullopt, "screen", true, AgentStatus::NeedsYou};
  EXPECT_EQ(json::write(ask_answer_json("m1", answer)),
            R"({"memberId":"m1","report":null,"output":"screen","running":true,"status":"needs_you"})");
  // The same NeedsYou status as in the ask answer above, but spelled "needsYou" in this form.
  WorkerRead read{{"r1"}, "screen", false, AgentStatus::NeedsYou};
  EXPECT_EQ(json::write(worker_read_json("Dev", read)),
            R"({"reports":["r1"],"memberId":"Dev","running":false,"status":"needsYou","output":"screen"})");
  // The member has no task state, which this form shows as "pending".
  EXPECT_EQ(json::write(check_answer_json({{"done", "m1", "ok"}}, {{member, false}})),
            R"({"messages":[{"kind":"done","memberId":"m1","body":"ok"}],)"
            R"("workers":[{"memberId":"m1","role":"Dev","agent":null,"taskState":"pending","running":false}]})");
}

// Returns the error text, or "(answered)" if the call succeeded, so an unexpected success shows up
// as a plain mismatch. The text must be valid JSON, since the parse result is dereferenced
// unchecked.
std::string docs_failure(std::string_view text) {
  auto answer = docs_tool(*json::parse(text));
  return answer ? "(answered)" : answer.error();
}

TEST(AskAnswer, TheTrimmedReportElseTheTrimmedScreenTail) {
  const std::string none = "The worker showed no answer.";
  struct Case {
    std::optional<std::string> report;
    std::string screen;
    std::string answer;
  };
  // The long screens fix the order of trimming and cutting. Cutting "abc" plus 9000 newlines first
  // would leave only newlines, and cutting 9000 x plus a newline first would leave 7999 x. A blank
  // report counts as none and falls back to the screen.
  const std::vector<Case> cases = {
      {"  done \n", "screen", "done"},
      {"   ", "  from the screen\n", "from the screen"},
      {std::nullopt, "abc" + std::string(9000, '\n'), "abc"},
      {std::nullopt, std::string(9000, 'x') + "\n", std::string(8000, 'x')},
      {std::nullopt, " \n ", none},
      {"", "", none},
  };
  // Prints the screen's size on failure rather than its thousands of characters.
  for (const auto& c : cases) EXPECT_EQ(service::answer_text(c.report, c.screen), c.answer) << c.screen.size();
}

TEST(TarnDocs, ListsAndReadsTheBuiltInGuides) {
  const auto list = docs_tool(json::Object{});
  // The ASSERT checks stop the test before a failed result or a null pointer would be
  // dereferenced.
  ASSERT_TRUE(list);
  const auto* guides = list->as_object()->find("guides")->as_array();
  ASSERT_NE(guides, nullptr);
  ASSERT_FALSE(guides->empty());
  EXPECT_EQ(*guides->front().as_string(), "agents/overview");
  const auto team = docs_tool(*json::parse(R"({"locale":"pt","slug":"agents/team"})"));
  ASSERT_TRUE(team);
  EXPECT_EQ(*team->as_object()->find("slug")->as_string(), "agents/team");
  // "Equipe" is Portuguese, so finding it shows that the locale picked the translated text.
  EXPECT_NE(team->as_object()->find("markdown")->as_string()->find("Equipe"), std::string::npos);
  // A locale of another kind counts as English.
  EXPECT_TRUE(docs_tool(*json::parse(R"({"locale":7,"slug":"agents/team"})")));
  // A text locale has to match exactly, so upper-case "PT" is an error although a number is let
  // through.
  EXPECT_EQ(docs_failure(R"({"locale":"PT"})"), "locale must be en or pt");
  EXPECT_EQ(docs_failure(R"({"slug":"agents/team.md"})"), "Unknown Tarn guide");
}

TEST(TarnDocs, EveryBuiltInGuideIsListedInBothLocales) {
  const auto slugs = [](std::string_view locale) {
    std::vector<std::string> out;
    const auto list = docs_tool(json::Object{{"locale", std::string(locale)}});
    // A failed call gives an empty list. Two failures would compare equal below, and the fixed
    // count then catches them.
    if (!list) return out;
    for (const auto& slug : *list->as_object()->find("guides")->as_array()) out.push_back(*slug.as_string());
    return out;
  };
  const auto en = slugs("en");
  EXPECT_EQ(slugs("pt"), en);
  // A document under docs/ that the guide table does not name is never served.
  EXPECT_EQ(guide_files().size(), 2 * en.size());
  // With 14 slugs, the check above expects 28 guide files, one per locale. Adding a guide means
  // raising this number.
  EXPECT_EQ(en.size(), 14u);
  for (const std::string slug : {"bots/connectors", "bots/permissions", "bots/projects", "bots/triggers",
                                 "getting-started/installation", "settings/overview", "workspace/browser",
                                 "workspace/projects", "workspace/terminals"}) {
    EXPECT_NE(std::ranges::find(en, slug), en.end()) << slug;
  }
}

}  // namespace
}  // namespace tarn::orchestration::tools
