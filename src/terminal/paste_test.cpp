// A paste of twice the waiting room (2 MiB) typed into `cat > file` reaches the
// file whole and in order, for a terminal in this process and for one in the
// daemon: the program reads, and so makes room for the rest however much waits.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pty_daemon/pty_input.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
using pty_daemon::testing_support::LocalDaemon;

// Lines of up to 2000 bytes (a terminal's line editor holds 4095) mixing
// ASCII with two-, three- and four-byte characters, so pieces of any size
// meet characters at their edges.
std::string paste_text(std::size_t size) {
  static const std::string_view kinds[] = {"a", "\xc3\xa9", "Z", "\xe2\x82\xac", "7", "\xf0\x9f\x98\x80", " "};
  std::string text;
  std::size_t line = 0;
  std::size_t turn = 0;
  while (text.size() < size) {
    const std::size_t end = text.size() + 1 + (line * 7919) % 2000;
    text += std::to_string(line++) + ":";
    while (text.size() < end) text += kinds[turn++ % std::size(kinds)];
    text += '\n';
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Paste, TwiceTheWaitingRoomReachesCatWholeAndInOrder) {
  const std::string paste = paste_text(2 * pty_daemon::kInputBacklogLimit);
  for (const bool in_daemon : {false, true}) {
    SCOPED_TRACE(in_daemon ? "daemon terminal" : "in-process terminal");
    std::optional<LocalDaemon> daemon;
    if (in_daemon) daemon.emplace();
    const auto worktree = test_support::make_temp_dir("worktree");
    test_support::TestApp app;
    auto channels = std::make_shared<OutputChannels>();
    auto manager = make_manager(app, channels, daemon ? std::optional(daemon->folder()) : std::nullopt,
                                open_test_database(test_support::make_temp_dir("db") / "app.db"));
    // The shell speaks once the channel is attached: output before it goes nowhere.
    auto info = manager->create_terminal(worktree.string(),
                                         "while [ ! -e go ]; do sleep 0.02; done; echo ready-''-to-paste; exec cat > pasted",
                                         80, 24, MemberBinding::ephemeral());
    ASSERT_TRUE(info) << info.error().message();
    channels->attach(info->id, 1, [&app](std::span<const std::uint8_t> bytes) { return app.channels.send(1, bytes); });
    test_support::write_file(worktree / "go", "");
    // The shell has read its line: what follows is cat's input.
    ASSERT_TRUE(eventually([&] { return channel_text(app.channels, 1).find("ready--to-paste") != std::string::npos; }));

    auto wrote = manager->write_input(info->id, paste);
    ASSERT_TRUE(wrote) << wrote.error().message();
    const auto file = worktree / "pasted";
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      return std::filesystem::file_size(file, ec) >= paste.size();
    }, 60s));
    const std::string got = read_file(file);
    EXPECT_TRUE(got == paste) << got.size() << " of " << paste.size() << " bytes arrived in order";
    EXPECT_TRUE(manager->close_session(info->id));
    manager->drain_at_exit();
  }
}

}  // namespace
}  // namespace tarn::terminal
