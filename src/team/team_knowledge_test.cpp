/*
 * Drives the notes, links and roles of the Team service through its own calls and reads the
 * results back through the same service. Refusals are checked by their exact message, and some
 * errors also by the kind they map to. One test reaches below the service and plants values with
 * plain SQL, to show how reading treats rows the service did not write.
 */
#include <gtest/gtest.h>

#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

using testing_support::kWorktree;
using TeamKnowledgeTest = testing_support::TeamStoreTest;

TEST_F(TeamKnowledgeTest, RolesIgnoreCaseAndKeepTheirFirstName) {
  ASSERT_TRUE(service->save_role("  Reviewer ", " Read the diff. "));
  ASSERT_TRUE(service->save_role("reviewer", "Read every line."));
  ASSERT_TRUE(service->save_role("architect", "Draw it first."));
  // The order shows that sorting ignores case too: by bytes "Reviewer" would come before
  // "architect".
  EXPECT_EQ(service->roles(), (std::vector<TeamRole>{{"architect", "Draw it first."},
                                                     {"Reviewer", "Read every line."}}));
  EXPECT_EQ(ok(service->role_prompt("REVIEWER")), std::optional<std::string>("Read every line."));
  EXPECT_EQ(ok(service->role_prompt("nobody")), std::optional<std::string>());

  // The lengths 41 and 4001 sit one past the limits; the save of 40 and 4000 further down shows
  // that the limits themselves are allowed. Blank input is refused because name and prompt are
  // measured after trimming.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused = {
      {{std::string(41, 'r'), "p"}, "the role needs 1 to 40 characters"},
      {{"   ", "p"}, "the role needs 1 to 40 characters"},
      {{"Tester", " \n "}, "a role prompt needs 1 to 4000 characters"},
      {{"Tester", std::string(4001, 'p')}, "a role prompt needs 1 to 4000 characters"},
  };
  for (const auto& [input, message] : refused) {
    auto saved = service->save_role(input.first, input.second);
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(team_error_message(saved.error()), message);
  }
  EXPECT_EQ(ipc(*refusal(service->save_role("Tester", ""))).kind, error::IpcErrorKind::TeamRefused);
  ASSERT_TRUE(service->save_role(std::string(40, 'r'), std::string(4000, 'p')));

  EXPECT_EQ(service->delete_role("REVIEWER"), true);
  EXPECT_EQ(service->delete_role("Reviewer"), false);
}

TEST_F(TeamKnowledgeTest, EditsReplaceOneExactPieceOrNothing) {
  ASSERT_TRUE(service->write_note(kWorktree, " Plan ", "step one, step two"));
  ASSERT_TRUE(service->edit_note(kWorktree, "plan", "one", "1"));
  EXPECT_EQ(service->read_note(kWorktree, "PLAN"), std::string("step 1, step two"));

  // After the first edit the text is "step 1, step two": "step" stands at 0 and 8, "three"
  // nowhere, and an empty text names no single place.
  for (const std::string& old_text : {std::string("step"), std::string("three"), std::string()}) {
    auto edited = service->edit_note(kWorktree, "Plan", old_text, "x");
    ASSERT_FALSE(edited) << old_text;
    EXPECT_EQ(team_error_message(edited.error()), "the text to replace must appear exactly once in the note");
  }
  // Taking out "two" leaves 13 characters, so the result would have 20013. The read below shows
  // that the old text stayed.
  auto too_long = service->edit_note(kWorktree, "Plan", "two", std::string(20000, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(team_error_message(too_long.error()), "a note name needs 1 to 60 characters and its text up to 20000");
  EXPECT_EQ(service->read_note(kWorktree, "Plan"), std::string("step 1, step two"));
  auto missing = service->edit_note(kWorktree, "Other", "a", "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(team_error_message(missing.error()), "no note named Other in this team");
  EXPECT_EQ(team_error_message(service->read_note("/elsewhere", "Plan").error()), "no note named Plan in this team");
}

TEST_F(TeamKnowledgeTest, NamesAndLinksReadInCaseFreeOrder) {
  const auto a = add(agent("A"));
  const auto b = add(agent("B"));
  for (const char* name : {"beta", "Alpha", "gamma"}) ASSERT_TRUE(service->write_note(kWorktree, name, "x"));
  // A note of a second worktree in the same store, which must not show in the list of the first.
  ASSERT_TRUE(service->write_note("/other/tree", "Zeta", "x"));
  EXPECT_EQ(service->note_names(kWorktree), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  ASSERT_TRUE(service->link_note(kWorktree, "gamma", b.id));
  ASSERT_TRUE(service->link_note(kWorktree, "ALPHA", b.id));
  ASSERT_TRUE(service->link_note(kWorktree, "gamma", a.id));
  EXPECT_EQ(service->member_notes(b.id), (std::vector<std::string>{"ALPHA", "gamma"})) << "as the linking call wrote it";
  auto members = service->note_members(kWorktree, "Gamma");
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 2u);
  EXPECT_EQ(service->unlink_note(kWorktree, "gamma", a.id), true);
  EXPECT_EQ(service->unlink_note(kWorktree, "gamma", a.id), false);
}

TEST_F(TeamKnowledgeTest, AStoredTextTheReaderDoesNotKnowFailsTheWholeRead) {
  const auto a = add(agent("A"));
  sql("UPDATE team_members SET harness = 'Claude' WHERE id = '" + a.id + "'");
  ASSERT_EQ(member(a.id).harness, HarnessId::Claude) << "agent kinds read without case";
  // The table's own check would reject this kind, so checks are switched off for one update and
  // back on after it. Unlike agent names, a kind spelled with a capital is not recognised by the
  // reader.
  sql("PRAGMA ignore_check_constraints = 1; UPDATE team_members SET kind = 'Agent' WHERE id = '" + a.id +
      "'; PRAGMA ignore_check_constraints = 0;");
  auto members = service->snapshot();
  ASSERT_FALSE(members);
  EXPECT_EQ(ipc(members.error()).kind, error::IpcErrorKind::Storage);
  EXPECT_NE(team_error_message(members.error()).find("column 2"), std::string::npos)
      << team_error_message(members.error());
  EXPECT_FALSE(service->full_snapshot());
  EXPECT_FALSE(service->set_role(a.id, "B")) << "a change reads the members first";
}

}  // namespace
}  // namespace tarn::team
