#include "terminal/terminal_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
namespace json = tarn_core::json;

class TerminalCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_test_database(test_support::make_temp_dir("db") / "app.db");
    manager = make_manager(app, channels, daemon.folder(), db);
    app.state.manage(manager);
    app.state.manage(channels);
  }
  // Sessions report to the app's sinks: end them before the app goes.
  void TearDown() override {
    manager->drain_at_exit();
    std::this_thread::sleep_for(300ms);
  }

  // Opens a shell through the command and answers its info.
  TerminalInfo create(std::string_view args_tail = "") {
    const std::string args = fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24{}}})",
                                         json::to_json(worktree.string()), args_tail);
    auto reply = call(dispatcher, "create_terminal", args);
    EXPECT_TRUE(reply.ok) << reply.json;
    auto info = json::from_json<TerminalInfo>(reply.json);
    EXPECT_TRUE(info.has_value()) << reply.json;
    return info ? *info : TerminalInfo{};
  }

  ipc::InvokeReply attach(const std::string& id, std::uint32_t channel) {
    return call(dispatcher, "terminal_attach",
                fmt::format(R"({{"id":{},"onOutput":"__CHANNEL__:{}"}})", json::to_json(id), channel));
  }

  ipc::InvokeReply write(const std::string& id, std::string_view data) {
    return call(dispatcher, "write_terminal",
                fmt::format(R"({{"id":{},"data":{}}})", json::to_json(id), json::to_json(std::string(data))));
  }

  pty_daemon::testing_support::LocalDaemon daemon;
  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
  std::shared_ptr<persistence::AppDatabase> db;
  std::shared_ptr<TerminalManager> manager;
  ipc::Dispatcher dispatcher{app.handle};
};

TEST_F(TerminalCommandsTest, OneSizeRuleForCreateAndResize) {
  const std::string too_small = R"({"kind":"terminal","message":"terminal size must be at least 1x1"})";
  const std::string too_large = R"({"kind":"terminal","message":"Terminal dimensions must be between 1 and 4096"})";
  struct Size {
    int cols;
    int rows;
    std::string refusal;  // empty: accepted
  };
  const Size refused[] = {{0, 24, too_small}, {80, 0, too_small}, {4097, 24, too_large}, {80, 4097, too_large}};
  for (const auto& size : refused) {
    const std::string args = fmt::format(R"({{"worktreePath":{},"cols":{},"rows":{}}})",
                                         json::to_json(worktree.string()), size.cols, size.rows);
    auto reply = call(dispatcher, "create_terminal", args);
    EXPECT_FALSE(reply.ok) << size.cols << "x" << size.rows;
    EXPECT_EQ(reply.json, size.refusal);
  }
  EXPECT_TRUE(manager->list_sessions().empty());
  auto rows = session_records::list_open_records(*db);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty()) << "no row for a refused size";
  EXPECT_FALSE(app.events.wait_for("terminal-created", 1, 0ms));

  const TerminalInfo info = create();
  const Size resizes[] = {{0, 24, too_small}, {65535, 65535, too_large}, {4097, 30, too_large},
                          {4096, 4096, ""}, {1, 1, ""}};
  for (const auto& size : resizes) {
    auto reply = call(dispatcher, "resize_terminal",
                      fmt::format(R"({{"id":"{}","cols":{},"rows":{}}})", info.id, size.cols, size.rows));
    EXPECT_EQ(reply.ok, size.refusal.empty()) << size.cols << "x" << size.rows;
    if (!size.refusal.empty()) {
      EXPECT_EQ(reply.json, size.refusal);
    }
  }
  auto snapshot = json::from_json<TerminalSnapshot>(attach(info.id, 4).json);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cols, 1);
}

TEST_F(TerminalCommandsTest, UnknownIdsAnswerTerminalNotFoundAndLeaveNoChannel) {
  auto attached = attach("no-such-id", 9);
  EXPECT_FALSE(attached.ok);
  EXPECT_EQ(attached.json, R"({"kind":"terminalNotFound","message":"terminal not found: no-such-id"})");
  EXPECT_FALSE(channels->attached("no-such-id"));
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"write_terminal", R"({"id":"no-such-id","data":"x"})"},
           {"resize_terminal", R"({"id":"no-such-id","cols":80,"rows":24})"},
           {"close_terminal", R"({"id":"no-such-id"})"},
           {"hibernate_terminal", R"({"id":"no-such-id"})"}}) {
    auto reply = call(dispatcher, command, args);
    EXPECT_EQ(reply.json, R"({"kind":"terminalNotFound","message":"terminal not found: no-such-id"})") << command;
  }
}

TEST_F(TerminalCommandsTest, CreateAttachWriteEchoesThroughTheDaemon) {
  const TerminalInfo info = create();
  ASSERT_FALSE(info.id.empty());
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.shell, "sh");
  EXPECT_EQ(manager->count_daemon_sessions(), 1u) << "the session runs in the daemon";
  ASSERT_TRUE(app.events.wait_for("terminal-created", 1, 1s));

  auto attached = attach(info.id, 5);
  ASSERT_TRUE(attached.ok) << attached.json;
  auto snapshot = json::from_json<TerminalSnapshot>(attached.json);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cols, 80);
  EXPECT_EQ(snapshot->rows, 24);

  ASSERT_TRUE(write(info.id, "echo hel''lo\n").ok);
  EXPECT_TRUE(eventually([&] { return channel_text(app.channels, 5).find("hello") != std::string::npos; }))
      << channel_text(app.channels, 5);
  // Every chunk after the snapshot carries a later sequence number.
  for (const auto& [id, bytes] : app.channels.chunks()) {
    const std::uint32_t seq = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    EXPECT_GT(seq, 0u);
  }

  auto resized = call(dispatcher, "resize_terminal", fmt::format(R"({{"id":"{}","cols":100,"rows":0}})", info.id));
  EXPECT_EQ(resized.json, R"({"kind":"terminal","message":"terminal size must be at least 1x1"})");
  ASSERT_TRUE(call(dispatcher, "resize_terminal", fmt::format(R"({{"id":"{}","cols":100,"rows":30}})", info.id)).ok);
  auto again = json::from_json<TerminalSnapshot>(attach(info.id, 6).json);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cols, 100);
  EXPECT_NE(again->data.find("hello"), std::string::npos) << "the scrollback holds the earlier output";
  EXPECT_GE(again->last_seq, 1u);

  ASSERT_TRUE(call(dispatcher, "close_terminal", fmt::format(R"({{"id":"{}"}})", info.id)).ok);
  EXPECT_FALSE(channels->attached(info.id));
  EXPECT_TRUE(manager->list_sessions().empty());
  EXPECT_FALSE(app.events.wait_for("terminal-exit", 1, 300ms)) << "a close the user asked for is not an exit";
}

TEST_F(TerminalCommandsTest, WritingToAHibernatedSessionResumesIt) {
  const TerminalInfo info = create();
  ASSERT_TRUE(attach(info.id, 3).ok);
  ASSERT_TRUE(write(info.id, "echo ready\n").ok);
  ASSERT_TRUE(eventually([&] { return channel_text(app.channels, 3).find("ready\r\n") != std::string::npos; }));

  auto slept = call(dispatcher, "hibernate_terminal", fmt::format(R"({{"id":"{}"}})", info.id));
  ASSERT_TRUE(slept.ok) << slept.json;
  auto listed = call(dispatcher, "list_terminals", "{}");
  EXPECT_NE(listed.json.find(R"("hibernated":true)"), std::string::npos) << listed.json;

  ASSERT_TRUE(write(info.id, "echo wo''ke\n").ok);
  EXPECT_FALSE(manager->session_info(info.id)->hibernated);
  EXPECT_TRUE(eventually([&] { return channel_text(app.channels, 3).find("woke") != std::string::npos; }))
      << channel_text(app.channels, 3);
}

TEST_F(TerminalCommandsTest, StatusCountsDaemonSessionsAndQuitChoiceIsStored) {
  auto idle = call(dispatcher, "pty_daemon_status", "{}");
  EXPECT_EQ(idle.json, R"({"enabled":true,"state":"idle","sessions":0})");
  create();
  create();
  auto status = call(dispatcher, "pty_daemon_status", "{}");
  EXPECT_EQ(status.json, R"({"enabled":true,"state":"connected","sessions":2})");
  for (const char* keep : {"true", "false"}) {
    ASSERT_TRUE(call(dispatcher, "prepare_quit", fmt::format(R"({{"keepSessions":{}}})", keep)).ok);
  }
  EXPECT_FALSE(manager->keep_sessions()) << "the last call wins";
}

}  // namespace
}  // namespace tarn::terminal
