/*
 * Pins the queue file as it lies on disk, then what happens when its content is bad. The first
 * test goes from no file to an empty list to two records in one folder, so its steps depend on
 * their order; the second takes a new folder for each bad content.
 */
#include "bots/chat/turns_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

TEST(TurnsFile, AMissingFileIsNoTurnsAndTheFileIsWrittenPrettyInQueueOrder) {
  const fs::path folder = test_support::make_temp_dir("turns");
  auto none = read_turns(folder);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(write_turns(folder, {}));
  EXPECT_EQ(test_support::read_file(folder / kTurnsFile), "[]");
  // Exactly read and write for the owner: one more bit for the group or others fails the
  // comparison.
  EXPECT_EQ(fs::status(folder / kTurnsFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::vector<TurnRecord> turns{
      {ChatMessage{.id = "a", .author = Author::User, .text = "hi", .at = 7}, TurnState::Queued},
      {ChatMessage{.id = "b", .author = Author::User, .text = "yo", .at = 8}, TurnState::Interrupted},
  };
  ASSERT_TRUE(write_turns(folder, turns));
  const std::string text = test_support::read_file(folder / kTurnsFile);
  // These three checks fix the two-space indent, the question before its state, lower-case state
  // names and no newline at the end.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"question\": {\n      \"id\": \"a\",")) << text;
  EXPECT_NE(text.find("\n    },\n    \"state\": \"queued\"\n  },\n  {"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\"state\": \"interrupted\"\n  }\n]")) << text;
  auto read = read_turns(folder);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].question.text, "yo");
  EXPECT_EQ((*read)[1].state, TurnState::Interrupted);
}

TEST(TurnsFile, AFileThatDoesNotParseIsRefusedAndLeftAsItIs) {
  const std::string prefix = "the conversation file cannot be read, so it was left as it is: ";
  const std::string question = R"({"id":"a","author":"user","text":"hi","at":1})";
  // In turn: an object instead of an array, text that breaks off, a state written with a capital,
  // and a record with no state.
  for (const std::string& content :
       {std::string("{}"), std::string("[{\"question\":"), "[{\"question\":" + question + ",\"state\":\"Running\"}]",
        "[{\"question\":" + question + "}]"}) {
    const fs::path folder = test_support::make_temp_dir("turns-bad");
    test_support::write_file(folder / kTurnsFile, content);
    auto read = read_turns(folder);
    ASSERT_FALSE(read) << content;
    EXPECT_TRUE(read.error().starts_with(prefix)) << read.error();
    // Something must follow the fixed prefix, so the parser's cause is not lost.
    EXPECT_GT(read.error().size(), prefix.size()) << content;
    EXPECT_EQ(test_support::read_file(folder / kTurnsFile), content);
  }
}

}  // namespace
}  // namespace tarn::bots
