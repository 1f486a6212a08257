#include "app/bot_private_folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>

#include "bots/isolation/host_view.hpp"
#include "browser/host_link.hpp"
#include "core/agents/tool_transport.hpp"
#include "core/process.hpp"
#include "core/prompt_file.hpp"
#include "persistence/app_database.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// With `grep *` and `cp *` granted, a bot's command still finds none of what
// Tarn keeps of a person's: its home and data folders, the browser's cookies
// in memory, the window's web cache, the prompts and tool images in the
// temporary folder, those made after the command started included.
TEST(BotPrivateFolders, ACommandFindsNoneOfAPersonsDataMadeBeforeOrAfterItStarted) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  const fs::path scratch = test_support::make_temp_dir("private");
  // The person's home, which the command's view shows as it is.
  const fs::path user_home = scratch / "user";
  const fs::path work = user_home / "work";
  fs::create_directories(scratch / "tmp");
  fs::create_directories(work);
  test_support::ScopedEnv home("HOME", user_home.c_str());
  test_support::ScopedEnv tmpdir("TMPDIR", (scratch / "tmp").c_str());
  test_support::ScopedEnv cache("XDG_CACHE_HOME", (user_home / ".cache").c_str());
  test_support::ScopedEnv data_home("XDG_DATA_HOME", (user_home / ".local/share").c_str());
  const auto folders = bot_private_folders(user_home / ".tarn", user_home);

  auto before = browser::create_run_folder();
  ASSERT_TRUE(before) << before.error();
  write_file(*before / "cache/profile/Default/Cookies", "cookie-made-before");
  // Tarn's own home and data folders, named however the person set them.
  const fs::path data = persistence::application_data_folder(user_home);
  write_file(user_home / ".tarn/jev.key", "key-made-before");
  write_file(data / "app.db", "database-made-before");
  write_file(user_home / ".cache/dev.tarn.tarn-ide/WebKitCache/entry", "web-cache-made-before");

  const bots::isolation::HostView view{
      .hidden = folders, .writable = {work}, .layer = user_home / ".tarn/bots/ana/layer", .folder = work};
  auto args = bots::isolation::host_view_args(
      view, {.sealer = test_support::binary_dir() / "apps/tarn-ide/tarn-ide"});
  ASSERT_TRUE(args) << args.error().text;
  const std::string script = "touch ready; while [ ! -e go ]; do sleep 0.01; done; grep -r made- " +
                             before->parent_path().string() + " " + (scratch / "tmp").string() + " " +
                             (user_home / ".cache").string() + " " + (user_home / ".tarn").string() + " " +
                             data.string();
  tarn_core::process::Command command{.program = args->front()};
  command.args.assign(args->begin() + 1, args->end());
  command.args.insert(command.args.end(), {"/bin/sh", "-c", script});
  command.cwd = "/";
  command.time_limit = std::chrono::seconds(60);
  std::expected<tarn_core::process::Output, tarn_core::process::Error> ran;
  std::thread runner([&] { ran = tarn_core::process::run(command); });

  const bool ready = test_support::wait_for([&] { return fs::exists(work / "ready"); }, std::chrono::seconds(30));
  auto after = browser::create_run_folder();
  auto prompt = tarn_core::file_image::write_prompt_file("prompt-made-after");
  write_file(tarn_core::agents::tool_transport::default_image_folder() / "shot.png", "image-made-after");
  if (after) write_file(*after / "cache/profile/Default/Cookies", "cookie-made-after");
  write_file(work / "go", "");
  runner.join();
  ASSERT_TRUE(ready);
  ASSERT_TRUE(after) << after.error();
  ASSERT_TRUE(prompt) << prompt.error().message();
  ASSERT_TRUE(ran) << ran.error().message;
  // Everything is there to be found outside, and nothing inside.
  EXPECT_EQ(test_support::read_file(*prompt), "prompt-made-after");
  EXPECT_EQ(ran->stdout_bytes, "") << ran->stderr_bytes;
  for (const fs::path& run : {*before, *after}) fs::remove_all(run);
}

}  // namespace
}  // namespace tarn
