#include "agents/session_title.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agents/claude_transcript.hpp"
#include "terminal/session_records.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;
namespace {

namespace fs = std::filesystem;
using namespace terminal::testing_support;

void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

TEST(ClaudeTranscriptTitle, ReadsOnlyWholeAppendedLinesAndPrefersTheCustomTitle) {
  const fs::path file = test_support::make_temp_dir("transcript") / "s.jsonl";
  ClaudeTranscriptTitle reader;
  EXPECT_EQ(reader.read(file), std::nullopt) << "a missing file is no title yet";
  append(file, R"({"type":"user","message":"ai-title is mentioned here"})" "\n");
  append(file, R"({"type":"ai-title","aiTitle":"  Generated  "})" "\n" R"({"type":"custom-title","customTitle":"Mi)");
  EXPECT_EQ(reader.read(file), "Generated");
  append(file, R"(ne"})" "\n");
  EXPECT_EQ(reader.read(file), "Mine") << "the half line is read again once it is whole";
  append(file, R"({"type":"ai-title","aiTitle":"Later"})" "\n" "not json \"custom-title\"\n");
  EXPECT_EQ(reader.read(file), "Mine");
  append(file, R"({"type":"custom-title","customTitle":"   "})" "\n");
  EXPECT_EQ(reader.read(file), "Later") << "a blank custom title clears it";

  std::ofstream(file, std::ios::trunc | std::ios::binary) << R"({"type":"ai-title","aiTitle":"New"})" "\n";
  EXPECT_EQ(reader.read(file), "New") << "a file that shrank is read from its start";
}

class TitleFollowing : public ::testing::Test {
 protected:
  fs::path config = test_support::make_temp_dir("claude-config");
  test_support::ScopedEnv claude_env{"CLAUDE_CONFIG_DIR", config.c_str()};
  std::shared_ptr<persistence::AppDatabase> db = open_test_database(test_support::make_temp_dir("db") / "app.db");
  test_support::TestApp app;
  std::shared_ptr<terminal::OutputChannels> channels = std::make_shared<terminal::OutputChannels>();
  std::shared_ptr<terminal::RecordingSink> sink;
  std::string id = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";

  void SetUp() override {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    sink = std::make_shared<terminal::RecordingSink>(std::make_shared<terminal::AppEventSink>(app.handle, channels), db);
    terminal::SessionRecord row;
    row.id = id;
    row.worktree_path = "/w";
    row.shell = "/bin/sh";
    ASSERT_TRUE(terminal::session_records::insert_record(*db, row));
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& event : app.events.events()) {
      if (event.name == "terminal-title-changed") out.push_back(event.payload_json);
    }
    return out;
  }
  std::string title_event(const std::string& title) const {
    return tarn_core::json::to_json(terminal::TerminalTitleChanged{id, title});
  }
};

TEST_F(TitleFollowing, AClaudeCustomTitleIsReportedOnceAndNotOnRepeat) {
  fs::create_directories(config / "projects" / "-work-repo");
  sink->on_resume_id(id, HarnessId::Claude, "sess-1");
  const fs::path transcript = config / "projects" / "-work-repo" / "sess-1.jsonl";
  const std::string named = R"({"type":"custom-title","customTitle":" Fix the build "})" "\n";
  append(transcript, named);
  ASSERT_TRUE(eventually([&] { return !titles().empty(); }));
  append(config / "projects" / "-work-repo" / "other.jsonl", R"({"type":"custom-title","customTitle":"Not this"})" "\n");
  append(transcript, named);
  append(transcript, R"({"type":"custom-title","customTitle":"Second"})" "\n");
  ASSERT_TRUE(eventually([&] { return titles().size() >= 2; }));
  EXPECT_EQ(titles(), (std::vector<std::string>{title_event("Fix the build"), title_event("Second")}));
  EXPECT_EQ(persistence::load_terminal_session(*db, id).value()->agent_title, "Second");

  sink->on_exited(id, 0);  // stops the watch and ends the row
  append(transcript, R"({"type":"custom-title","customTitle":"Third"})" "\n");
  EXPECT_FALSE(store_agent_title(*db, id, "sess-1", "Third").value()) << "an ended row keeps its title";
}

TEST_F(TitleFollowing, AnExistingTranscriptIsReadAtOnceAndUnsafeIdsAreNotFollowed) {
  fs::create_directories(config / "projects" / "a");
  append(config / "projects" / "a" / "sess-2.jsonl", R"({"type":"ai-title","aiTitle":"Early"})" "\n");
  sink->on_resume_id(id, HarnessId::Claude, "sess-2");
  EXPECT_EQ(titles(), (std::vector<std::string>{title_event("Early")}));

  sink->on_resume_id(id, HarnessId::Claude, "../a/sess-2");
  EXPECT_EQ(persistence::load_terminal_session(*db, id).value()->resume_id, "../a/sess-2") << "stored all the same";
  append(config / "projects" / "a" / "sess-2.jsonl", R"({"type":"custom-title","customTitle":"Ignored"})" "\n");
  EXPECT_FALSE(store_agent_title(*db, id, "sess-2", "x").value()) << "the row now has the other resume id";
}

// A fresh configuration has no `projects` folder until the first prompt, and
// here not even the configuration folder: each is followed as it appears.
TEST_F(TitleFollowing, AClaudeTranscriptIsFollowedIntoFoldersMadeAfterTheWatchStarted) {
  const fs::path fresh = config / "fresh";
  test_support::ScopedEnv fresh_env{"CLAUDE_CONFIG_DIR", fresh.c_str()};
  sink->on_resume_id(id, HarnessId::Claude, "sess-3");
  fs::create_directories(fresh);
  append(fresh / "sess-3.jsonl", R"({"type":"ai-title","aiTitle":"Not in projects"})" "\n");
  fs::create_directories(fresh / "projects" / "-work-repo");
  append(fresh / "projects" / "-work-repo" / "sess-3.jsonl", R"({"type":"ai-title","aiTitle":"First prompt"})" "\n");
  ASSERT_TRUE(eventually([&] { return !titles().empty(); }));
  append(fresh / "projects" / "-work-repo" / "sess-3.jsonl", R"({"type":"custom-title","customTitle":"Renamed"})" "\n");
  ASSERT_TRUE(eventually([&] { return titles().size() >= 2; }));
  EXPECT_EQ(titles(), (std::vector<std::string>{title_event("First prompt"), title_event("Renamed")}));
}

}  // namespace
}  // namespace tarn::agents
