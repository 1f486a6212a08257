// Terminals of a Tarn run from an AppImage, in the real terminal daemon: the
// shell sees none of the image's variables and none of its folders on a
// search path, whether the desktop started the daemon or it got the image's
// environment whole.

#include <gtest/gtest.h>

#include "core/agents/child_env.hpp"
#include "core/process.hpp"
#include "pty_daemon/client.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;
using namespace testing_support;

TEST(AppImageTerminal, TheDaemonsShellGetsNoneOfTheImagesEnvironment) {
  const fs::path tarn_ide = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
  const std::string worktree = test_support::make_temp_dir("worktree").string();
  AppImageEnvironment image;
  {
    // The desktop under the image starts the daemon.
    tarn_core::agents::install_process_env_edit();
    test_support::TestApp app;
    const fs::path folder = test_support::make_temp_dir("daemon");
    auto manager = make_manager(app, std::make_shared<OutputChannels>(), folder, nullptr, std::nullopt, tarn_ide);
    expect_no_image_lines(image_lines_in_shell(*manager, worktree), "a daemon the desktop started");
    EXPECT_EQ(manager->count_daemon_sessions(), 1u);
    shutdown_sessions(*manager);
    process::set_child_env_edit({});
  }

  const fs::path folder = test_support::make_temp_dir("daemon");
  process::Command command;
  command.program = tarn_ide.string();
  command.args = {"--pty-daemon", folder.string()};
  auto started = process::spawn(command, {});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(eventually([&] { return pty_daemon::client::probe(folder).has_value(); }));
  test_support::TestApp app;
  auto manager = make_manager(app, std::make_shared<OutputChannels>(), folder, nullptr);
  expect_no_image_lines(image_lines_in_shell(*manager, worktree), "a daemon with the image's environment");
  EXPECT_EQ(manager->count_daemon_sessions(), 1u);
  shutdown_sessions(*manager);
  EXPECT_TRUE(started->wait());
}

}  // namespace
}  // namespace tarn::terminal
