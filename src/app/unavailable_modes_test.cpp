// The reserved mode through the real tarn-ide: they refuse and never open the desktop.

#include "app/unavailable_modes.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn {
namespace {

TEST(UnavailableModes, BotHostExitsTwoWithoutTheDesktop) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bot-host"}, "Tarn bot host: the headless bot host is not available in this build\n"},
      {{"--bot-host", "serve", "--profile", "/p", "--claude", "/c"},
       "Tarn bot host: the headless bot host is not available in this build\n"},
  };
  for (const auto& c : cases) {
    tarn_core::process::Command command;
    command.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
    command.args = c.args;
    // A display would let a wrongly started desktop run until the limit.
    command.env.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    command.time_limit = std::chrono::seconds(20);
    auto ran = tarn_core::process::run(command);
    ASSERT_TRUE(ran) << c.args[0] << ": " << ran.error().message;
    EXPECT_EQ(ran->exit_code(), 2) << c.args[0];
    EXPECT_EQ(ran->stderr_bytes, c.message);
    EXPECT_EQ(ran->stdout_bytes, "");
  }
}

}  // namespace
}  // namespace tarn
