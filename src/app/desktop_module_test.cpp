// The desktop module through the real tarn-ide: the other modes load no
// desktop library, and a missing module is a clear start failure.

#include "app/desktop_module.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

fs::path built_program() { return test_support::binary_dir() / "apps/tarn-ide/tarn-ide"; }

tarn_core::process::Command program(const fs::path& executable, std::vector<std::string> args) {
  tarn_core::process::Command command;
  command.program = executable.string();
  command.args = std::move(args);
  // A display would let a wrongly started desktop run until the limit.
  command.env.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  command.time_limit = std::chrono::seconds(20);
  return command;
}

TEST(DesktopModule, TheExecutableLoadsNoDesktopLibrary) {
  // What the dynamic loader maps at exec, for every mode alike.
  auto command = program(built_program(), {"--agent-hook", "claude"});
  command.env.set = {{"LD_TRACE_LOADED_OBJECTS", "1"}};
  auto ran = tarn_core::process::run(command);
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_EQ(ran->exit_code(), 0) << ran->stderr_bytes;
  EXPECT_NE(ran->stdout_bytes.find("libc.so"), std::string::npos) << ran->stdout_bytes;
  for (const char* desktop : {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libgdk-3"}) {
    EXPECT_EQ(ran->stdout_bytes.find(desktop), std::string::npos) << desktop << " in\n" << ran->stdout_bytes;
  }
  EXPECT_TRUE(fs::exists(desktop_module_path(built_program())));
}

TEST(DesktopModule, AMissingModuleFailsTheDesktopStartWith101) {
  const fs::path folder = test_support::make_temp_dir("alone");
  const fs::path alone = folder / "tarn-ide";
  fs::copy_file(built_program(), alone);
  auto ran = tarn_core::process::run(program(alone, {}));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_code(), 101);
  EXPECT_TRUE(ran->stderr_bytes.starts_with("tarn: the desktop could not be loaded: ")) << ran->stderr_bytes;
  EXPECT_NE(ran->stderr_bytes.find((folder / "tarn-ide-desktop.so").string()), std::string::npos)
      << ran->stderr_bytes;
}

}  // namespace
}  // namespace tarn
