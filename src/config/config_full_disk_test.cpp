// Saving settings on a disk that is really full.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_store.hpp"
#include "core/json.hpp"
#include "support/small_disk.hpp"
#include "support/temp_env.hpp"
#include "support/machine_needs.hpp"

namespace tarn::config {
namespace {
namespace fs = std::filesystem;
using test_support::read_file;

// Exercises the failure path of update_settings against a real ENOSPC: the file on disk, the
// store's memory and the folder must all look as they did after the first save.
TEST(ConfigFullDisk, ASaveThatDoesNotFitKeepsTheLastGoodFileAndSaysWhy) {
  auto disk = test_support::SmallDisk::mount(256 * 1024);
  TARN_NEED(disk, "needs a small disk, but " << disk.error());
  const fs::path home = (*disk)->root();
  ConfigStore store(config_file_path(home / ".tarn"), home);
  AppConfig good = store.snapshot_config();
  good.terminal.font_size = 15;
  ASSERT_TRUE(store.update_settings(good));
  // Taken after the first save as the byte-for-byte reference for the failed one.
  const std::string saved = read_file(store.path());

  (*disk)->fill();
  AppConfig bigger = good;
  bigger.terminal.font_size = 20;
  // Makes the new document some 3000 bytes longer than the saved one.
  bigger.git.commit_message_instructions = std::string(3000, 'x');
  auto refused = store.update_settings(bigger);
  ASSERT_FALSE(refused);
  // Access rather than Invalid shows that the record passed its checks and the write itself
  // failed.
  EXPECT_EQ(refused.error().kind, ConfigError::Kind::Access);
  EXPECT_NE(refused.error().message().find("No space left on device"), std::string::npos) << refused.error().message();

  EXPECT_EQ(read_file(store.path()), saved);
  EXPECT_TRUE(tarn_core::json::parse(read_file(store.path())));
  // The store reloads only after a successful write, so a refused save leaves 15 in memory, not
  // 20.
  EXPECT_EQ(store.snapshot_config().terminal.font_size, 15);
  EXPECT_FALSE(store.current_snapshot().file_broken);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home / ".tarn")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"config.json"}) << "the half-written copy is removed";

  // With room again the same save goes through.
  (*disk)->free_space();
  ASSERT_TRUE(store.update_settings(bigger));
  EXPECT_EQ(store.snapshot_config().terminal.font_size, 20);
}

}  // namespace
}  // namespace tarn::config
