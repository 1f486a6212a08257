#include "terminal/codex_bridge.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(CodexBridge, RoutesOnlyTheInteractiveScreen) {
  const codex_bridge::BridgeSettings plain{"/home/u/.tarn/codex-terminals", "/opt/tarn/tarn-ide"};
  const codex_bridge::BridgeSettings spaced{"/f", "/opt/my tarn/tarn-ide"};
  struct Case {
    const codex_bridge::BridgeSettings& settings;
    std::string command;
    std::optional<std::string> routed;
  };
  const Case cases[] = {
      {plain, "codex", "/opt/tarn/tarn-ide --codex-tui"},
      {plain, "codex  --model o3 'fix the build'", "/opt/tarn/tarn-ide --codex-tui  --model o3 'fix the build'"},
      {plain, "codex resume 019a", "/opt/tarn/tarn-ide --codex-tui resume 019a"},
      {plain, "codex\u3000--model o3", "/opt/tarn/tarn-ide --codex-tui\u3000--model o3"},
      {spaced, "codex", "'/opt/my tarn/tarn-ide' --codex-tui"},
      {plain, "codex exec 'do it'", std::nullopt},
      {plain, "codex app-server", std::nullopt},
      {plain, "codex --model o3 --help", std::nullopt},
      {plain, "codex -V", std::nullopt},
      {plain, "codex --remote=ws://x", std::nullopt},
      {plain, "codexx", std::nullopt},
      {plain, "claude", std::nullopt},
      {{"/f", "/opt/tarn\x7f/tarn-ide"}, "codex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_bridge::route_codex_command(c.settings, c.command), c.routed) << c.command;
}

TEST(CodexBridge, EndpointFilesAreNamedByTheTerminalsUuid) {
  EXPECT_EQ(codex_bridge::endpoint_path("/f", "6F9619FF-8B86-D011-B42D-00CF4FC964FF"),
            fs::path("/f/6f9619ff-8b86-d011-b42d-00cf4fc964ff.json"));
  EXPECT_FALSE(codex_bridge::endpoint_path("/f", "not-a-uuid"));
  EXPECT_FALSE(codex_bridge::endpoint_path("/f", "../6f9619ff-8b86-d011-b42d-00cf4fc964ff"));
}

class LocalStart : public ::testing::Test {
 protected:
  fs::path worktree = test_support::make_temp_dir("worktree");
  fs::path db_path = test_support::make_temp_dir("db") / "app.db";
  std::shared_ptr<persistence::AppDatabase> db = open_test_database(db_path);
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
};

TEST_F(LocalStart, ACodexCommandRunsTheWrapperWithItsEndpoint) {
  const fs::path bin = test_support::make_temp_dir("bin") / "tarn ide";  // a path the shell must get quoted
  const fs::path seen = worktree / "seen";
  test_support::write_file(bin, "#!/bin/sh\nprintf '%s|' \"$@\" \"$TARN_CODEX_TITLE_ENDPOINT\" \"$TARN_CODEX_WORKTREE\" "
                                "\"$TARN_CODEX_PROGRAM\" > seen\n");
  ::chmod(bin.c_str(), 0755);
  const fs::path folder = test_support::make_temp_dir("codex-terminals");
  // A Codex on Tarn's PATH: the wrapper is told where, since the login shell's PATH may lack it.
  const fs::path agents = test_support::make_temp_dir("agents");
  test_support::write_file(agents / "codex", "#!/bin/sh\n");
  ::chmod((agents / "codex").c_str(), 0755);
  const std::string path = agents.string() + ":" + std::getenv("PATH");
  test_support::ScopedEnv on_path("PATH", path.c_str());
  auto manager = make_manager(app, channels, std::nullopt, db, codex_bridge::BridgeSettings{folder, bin});

  auto info = manager->create_terminal(worktree.string(), "codex --model o3", 80, 24, MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_TRUE(eventually([&] { return test_support::read_file(seen).ends_with("|"); }));
  EXPECT_EQ(test_support::read_file(seen),
            fmt::format("--codex-tui|--model|o3|{}|{}|{}|", (folder / (info->id + ".json")).string(),
                        worktree.string(), (agents / "codex").string()));
  EXPECT_EQ(info->command, "codex --model o3") << "the list shows what the user asked for";
  EXPECT_EQ(info->harness, HarnessId::Codex);
  (void)manager->close_session(info->id);
}

TEST_F(LocalStart, ARestoredCodexSessionResumesItsConversationThroughTheWrapper) {
  const fs::path bin = test_support::make_temp_dir("bin") / "tarn-ide";
  const fs::path seen = worktree / "seen";
  test_support::write_file(bin, "#!/bin/sh\nprintf '%s|' \"$@\" > seen\n");
  ::chmod(bin.c_str(), 0755);
  const std::string id = new_session_id();
  SessionRecord row;
  row.id = id;
  row.worktree_path = worktree.string();
  row.harness = "codex";
  row.command = "codex";
  row.shell = "/bin/sh";
  row.resume_id = "019a-thread";
  row.open_at_quit = true;
  ASSERT_TRUE(session_records::insert_record(*db, row));
  ASSERT_TRUE(session_records::mark_ended(*db, id, std::nullopt));
  auto manager = make_manager(app, channels, std::nullopt, db,
                              codex_bridge::BridgeSettings{test_support::make_temp_dir("codex-terminals"), bin});
  manager->rejoin_sessions({});

  auto restored = manager->restore_session(id, false, {});
  ASSERT_TRUE(restored) << restored.error().message();
  ASSERT_TRUE(eventually([&] { return test_support::read_file(seen).ends_with("|"); }));
  EXPECT_EQ(test_support::read_file(seen), "--codex-tui|resume|019a-thread|");
  EXPECT_EQ(persistence::load_terminal_session(*db, id).value()->resume_id, "019a-thread");
  (void)manager->close_session(id);
}

TEST_F(LocalStart, ACommandOfSeveralLinesIsRefusedBeforeAnythingIsRecorded) {
  auto manager = make_manager(app, channels, std::nullopt, db);
  for (const char* command : {"echo a\nrm -rf x", "claude\r--model opus"}) {
    auto info = manager->create_terminal(worktree.string(), command, 80, 24, MemberBinding::automatic());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(),
              "A terminal command must be a single line; type commands with line breaks into the terminal itself");
  }
  auto rows = session_records::list_open_records(*db);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(manager->list_sessions().empty());
  // A trailing line end is only trimmed.
  auto info = manager->create_terminal(worktree.string(), "true\n", 80, 24, MemberBinding::automatic());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->command, "true");
  (void)manager->close_session(info->id);
}

}  // namespace
}  // namespace tarn::terminal
