/*
 * Checks the token file's life cycle, the environment lookup and the UTF-8 rules, using temporary
 * folders and scoped variables.
 */
#include "core/agents/hub_address.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.hpp"

namespace tarn_core::agents {
namespace {

TEST(HubAddress, KeepsATrimmedTokenAndReplacesABlankOne) {
  const auto folder = test_support::make_temp_dir("hub");
  test_support::write_file(folder / "hub.token", "kept\n");
  EXPECT_EQ(hub_address::load_or_create_token(folder), "kept");

  test_support::write_file(folder / "hub.token", "   ");
  const std::string made = hub_address::load_or_create_token(folder);
  // A UUID's text has 32 hex digits and 4 hyphens.
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(test_support::read_file(folder / "hub.token"), made);
  struct stat info{};
  ASSERT_EQ(::stat((folder / "hub.token").c_str(), &info), 0);
  // The token is a secret, so only the owner may read or write its file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(hub_address::load_or_create_token(folder), made);

  // A home folder that does not exist yet is made by the first write.
  EXPECT_EQ(hub_address::load_or_create_token(folder / "new" / "home").size(), 36u);
}

TEST(HubAddress, AnEmptyTokenMeansNoHub) {
  test_support::ScopedEnv socket("TARN_HOOK_SOCKET", "/tmp/hub.sock");
  {
    test_support::ScopedEnv token("TARN_HOOK_TOKEN", "");
    EXPECT_FALSE(hub_address::endpoint_from_env());
  }
  // Set only after the inner scope has ended, so the socket stays the same and the token alone
  // decides the outcome.
  test_support::ScopedEnv token("TARN_HOOK_TOKEN", "t");
  ASSERT_TRUE(hub_address::endpoint_from_env());
  EXPECT_EQ(hub_address::endpoint_from_env()->socket, "/tmp/hub.sock");
}

TEST(HubAddress, Utf8Check) {
  EXPECT_TRUE(hub_address::is_utf8("plain é 日本 \xf0\x9f\x98\x80"));
  // In order: a byte that can start nothing, a cut-off sequence, an overlong form of 0x2F, the
  // surrogate U+D800, and 0x110000, one past the last code point.
  for (std::string_view bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(hub_address::is_utf8(bad)) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace tarn_core::agents
