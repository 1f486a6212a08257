/*
 * Runs the ledger functions on real `confidential.json` files in temporary thread folders, and the
 * turn decisions on ledgers held in memory. The file tests write raw JSON, read it back and
 * compare either the ledger or the exact bytes on disk. The decision tests follow a message:
 * submission records a plan, the start of the turn weighs marks, plan and engine, and the end or a
 * cancel drops the plan. The last test shows what the marks do: they hide messages from a public
 * turn.
 */
#include "bots/prompt/confidential_marks.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

TEST(ConfidentialMarks, ReadsAndWritesTheLedgerAsASortedSet) {
  const fs::path thread = make_temp_dir("thread");
  const auto missing = read_confidential_marks(thread);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->marked.empty());

  // The ids are unsorted with one repeated, the plans are out of key order, and `x` and `y` are
  // keys the ledger does not hold. Reading accepts all of it, but the rewrite drops the unknown
  // keys.
  write_file(thread / "confidential.json",
             R"({"marked":["b","a","b"],"plans":{"z":{"confidential":false},"m":{"confidential":true,"x":1}},"y":2})");
  auto ledger = read_confidential_marks(thread);
  ASSERT_TRUE(ledger) << ledger.error().message();
  EXPECT_EQ(ledger->marked, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(write_confidential_marks(thread, *ledger));
  // Compared byte for byte, so the two-space indent, the key order and the lack of a final newline
  // are all part of the format.
  EXPECT_EQ(
      read_file(thread / "confidential.json"),
      "{\n  \"marked\": [\n    \"a\",\n    \"b\"\n  ],\n  \"plans\": {\n    \"m\": {\n      \"confidential\": true\n"
      "    },\n    \"z\": {\n      \"confidential\": false\n    }\n  }\n}");
  // The file already existed before this write, so owner-only access must hold for a rewrite too,
  // not just for a new file.
  struct stat info {};
  ASSERT_EQ(::stat((thread / "confidential.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Both keys are optional when reading, yet the writer puts both back, even when empty.
  write_file(thread / "confidential.json", "{}");
  ASSERT_TRUE(write_confidential_marks(thread, read_confidential_marks(thread).value()));
  EXPECT_EQ(read_file(thread / "confidential.json"), "{\n  \"marked\": [],\n  \"plans\": {}\n}");
}

// JSON allows a repeated key. `t1` comes first as false and again as true after `t2`, so the
// ledger ends with two plans and `t1` confidential.
TEST(ConfidentialMarks, APlanGivenTwiceKeepsTheLaterValue) {
  const fs::path thread = make_temp_dir("thread");
  write_file(thread / "confidential.json",
             R"({"marked":["a"],"plans":{"t1":{"confidential":false},"t2":{"confidential":false},)"
             R"("t1":{"confidential":true}}})");
  auto ledger = read_confidential_marks(thread);
  ASSERT_TRUE(ledger) << ledger.error().message();
  ASSERT_EQ(ledger->plans.size(), 2u);
  EXPECT_TRUE(ledger->plans.at("t1").confidential);
  EXPECT_FALSE(ledger->plans.at("t2").confidential);
  EXPECT_EQ(ledger->marked, (std::vector<std::string>{"a"}));
}

TEST(ConfidentialMarks, AnUnreadableLedgerIsLeftAsItIs) {
  const fs::path thread = make_temp_dir("thread");
  // Each text fails in its own way: a plan without its flag, a list where the plans object
  // belongs, no JSON at all, a string in place of the id list, and an empty file. An empty file is
  // thus an error, while an absent one is an empty ledger.
  for (const std::string bad : {R"({"plans":{"a":{}}})", R"({"plans":[]})", "not json", R"({"marked":"a"})", ""}) {
    write_file(thread / "confidential.json", bad);
    auto ledger = read_confidential_marks(thread);
    ASSERT_FALSE(ledger) << bad;
    EXPECT_EQ(ledger.error().message(),
              "could not read or write the bot's folder: the confidential marks of this conversation cannot be read, "
              "so it was left as it is");
    EXPECT_EQ(read_file(thread / "confidential.json"), bad);
  }
}

TEST(ConfidentialMarks, AnUpdateWritesBackOnlyWhatItCouldRead) {
  const fs::path thread = make_temp_dir("thread");
  bool is_private = false;
  // No file exists yet, so the update starts from an empty ledger and creates it. The callback
  // returns nothing, so the decision comes out through a captured variable.
  ASSERT_TRUE(update_confidential_marks(thread, [&](Ledger& l) { is_private = decide_turn_privacy(l, "q", true); }));
  EXPECT_TRUE(is_private);
  const auto ledger = read_confidential_marks(thread).value();
  EXPECT_EQ(ledger.marked, (std::vector<std::string>{"q", "q-reply"}));

  write_file(thread / "confidential.json", "{broken");
  bool called = false;
  EXPECT_FALSE(update_confidential_marks(thread, [&](Ledger&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(thread / "confidential.json"), "{broken");
}

TEST(ConfidentialMarks, AnUpdateThatChangesNothingLeavesTheFileAsItIs) {
  const fs::path thread = make_temp_dir("thread");
  // An unchanged inode number shows that the file was not replaced by a new one. 0 stands for a
  // failed `stat`, which the check after the first update rules out.
  const auto inode = [&] {
    struct stat info {};
    return ::stat((thread / "confidential.json").c_str(), &info) == 0 ? info.st_ino : 0;
  };
  // A public submission adds no mark but does add a plan set to false, which is enough of a change
  // to create the file.
  ASSERT_TRUE(update_confidential_marks(thread, [](Ledger& l) { plan_submission(l, "q", false); }));
  const auto written = inode();
  ASSERT_NE(written, 0u);
  // The turn starts as it was planned: nothing to write.
  ASSERT_TRUE(update_confidential_marks(thread, [](Ledger& l) { (void)decide_turn_privacy(l, "q", false); }));
  EXPECT_EQ(inode(), written);
  ASSERT_TRUE(update_confidential_marks(thread, [](Ledger& l) { end_turn_plan(l, "q"); }));
  EXPECT_TRUE(read_confidential_marks(thread).value().plans.empty());
}

TEST(ConfidentialMarks, TurnPrivacyFollowsMarksPlansAndTheEngine) {
  struct Case {
    const char* what;
    Ledger before;
    bool engine_private;
    bool expected;
  };
  // Each private row switches on a single source (engine, message mark, reply mark or plan), so
  // ignoring one of them fails its own row.
  const Case cases[] = {
      {"nothing marked, a public engine", {}, false, false},
      {"the engine keeps it private", {}, true, true},
      {"the message is marked", {{"q"}, {}}, false, true},
      {"only its reply is marked", {{"q-reply"}, {}}, false, true},
      {"planned confidential at submission", {{}, {{"q", TurnPlan{true}}}}, false, true},
      {"planned public", {{}, {{"q", TurnPlan{false}}}}, false, false},
      {"another message is marked", {{"p", "p-reply"}, {}}, false, false},
  };
  for (const Case& c : cases) {
    Ledger ledger = c.before;
    EXPECT_EQ(decide_turn_privacy(ledger, "q", c.engine_private), c.expected) << c.what;
    EXPECT_EQ(ledger.plans.at("q").confidential, c.expected) << c.what;
    // A private turn must end with both ids marked, even when it began with only one of them, as
    // in the reply row.
    EXPECT_EQ(is_marked(ledger, "q") && is_marked(ledger, "q-reply"), c.expected) << c.what;
  }
}

TEST(ConfidentialMarks, SubmissionEndAndCancelKeepTheLedgerTidy) {
  Ledger ledger;
  plan_submission(ledger, "q", true);
  plan_submission(ledger, "r", false);
  EXPECT_EQ(ledger.marked, std::vector<std::string>{"q"});
  EXPECT_TRUE(conversation_is_private(ledger));
  // The engine is public by now, but the mark made at submission still decides, so switching
  // engines in between cannot expose the message.
  ASSERT_TRUE(decide_turn_privacy(ledger, "q", false));
  end_turn_plan(ledger, "q");
  cancel_queued_marks(ledger, "r");
  EXPECT_TRUE(ledger.plans.empty());
  EXPECT_EQ(ledger.marked, (std::vector<std::string>{"q", "q-reply"}));

  Ledger planned;
  plan_submission(planned, "s", false);
  // Sets the plan by hand so that no id is marked: a confidential plan alone makes the
  // conversation private, until the cancel removes it.
  planned.plans.at("s").confidential = true;
  EXPECT_TRUE(conversation_is_private(planned));
  cancel_queued_marks(planned, "s");
  EXPECT_FALSE(conversation_is_private(planned));
}

TEST(ConfidentialMarks, APublicTurnDoesNotSeeMarkedMessages) {
  std::vector<ChatMessage> stored;
  for (const char* id : {"a", "a-reply", "b", "b-reply", "c"}) stored.push_back(ChatMessage{.id = id});
  Ledger ledger;
  mark(ledger, "a");
  mark(ledger, "a-reply");
  const auto ids = [](const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const ChatMessage& m : messages) out.push_back(m.id);
    return out;
  };
  // `c` is the message being answered, so it is left out of both histories; only the private turn
  // gets `a` and its reply.
  EXPECT_EQ(ids(visible_history(stored, "c", ledger, false)), (std::vector<std::string>{"b", "b-reply"}));
  EXPECT_EQ(ids(visible_history(stored, "c", ledger, true)), (std::vector<std::string>{"a", "a-reply", "b", "b-reply"}));
}

}  // namespace
}  // namespace tarn::bots
