// The owner key in ".connections-owner": read as it is written, refused when
// damaged or reached through a link, and agreed on by writers that race.

#include "bots/accounts/owner_key.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace fs = std::filesystem;

// Both functions run on the same marker, so a damaged one must also stop ensure_owner_key from
// making a new key. Upper-case digits must come back as they are, not folded to lower case.
TEST(OwnerKey, AMarkerIsReadUnchangedOrRefusedAndNeverRewritten) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string content;
    bool readable;
  };
  // One good key, then 33 characters because of the newline, 31 characters, and 32 characters with
  // one that is not hexadecimal. The last passes the size check and fails on the digits alone.
  const Case cases[] = {
      {upper, true},
      {upper + "\n", false},
      {upper.substr(1), false},
      {"g" + upper.substr(1), false},
  };
  for (const Case& c : cases) {
    const fs::path bot = test_support::make_temp_dir("owner-key");
    test_support::write_file(bot / kOwnerMarker, c.content);
    auto read = read_owner_key(bot);
    auto ensured = ensure_owner_key(bot);
    if (c.readable) {
      ASSERT_TRUE(read && *read) << c.content;
      EXPECT_EQ(**read, c.content);
      EXPECT_EQ(ensured.value_or(""), c.content);
    } else {
      ASSERT_FALSE(read) << c.content;
      EXPECT_EQ(read.error(), kOwnerKeyError);
      EXPECT_FALSE(ensured) << c.content;
    }
    EXPECT_EQ(test_support::read_file(bot / kOwnerMarker), c.content);
  }
}

// Each link leads to a real, readable key, so a refusal can only come from the link itself.
TEST(OwnerKey, LinksAreRefusedForTheMarkerAndForTheFolder) {
  const fs::path real = test_support::make_temp_dir("owner-key-real");
  ASSERT_TRUE(ensure_owner_key(real));
  const fs::path linked_folder = test_support::make_temp_dir("owner-key-links") / "bot";
  fs::create_directory_symlink(real, linked_folder);
  EXPECT_FALSE(read_owner_key(linked_folder));

  const fs::path bot = test_support::make_temp_dir("owner-key-marker");
  fs::create_symlink(real / kOwnerMarker, bot / kOwnerMarker);
  EXPECT_FALSE(read_owner_key(bot));
  EXPECT_FALSE(ensure_owner_key(bot));
}

TEST(OwnerKey, WritersThatRaceAgreeOnTheFirstKey) {
  const fs::path bot = test_support::make_temp_dir("owner-key-race");
  // The fallback "x" turns a read error into a present value, so this fails for an error as well
  // as for a key found too early.
  EXPECT_FALSE(read_owner_key(bot).value_or("x").has_value());
  std::vector<std::string> keys(8);
  std::vector<std::thread> writers;
  // The vector has its full size before the threads start, so the references stay valid and each
  // thread writes its own element. A failure becomes an empty string, which the size check or the
  // comparisons below catch.
  for (auto& key : keys) writers.emplace_back([&] { key = ensure_owner_key(bot).value_or(""); });
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(keys[0].size(), 32u);
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_EQ(test_support::read_file(bot / kOwnerMarker), keys[0]);
}

}  // namespace
}  // namespace tarn::bots::bot_catalog
