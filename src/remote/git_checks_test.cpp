#include "remote/git_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_env.hpp"

namespace tarn::remote {
namespace {

TEST(OriginCheck, AcceptsDirectOriginsByteForByte) {
  const std::vector<std::string> accepted = {
      "https://github.com/owner/repo.git",
      "https://example.com/a/b/",
      "ssh://git@example.com/owner/repo.git",
      "ssh://git@example.com:2222/owner/repo",
      "ssh://example.com/repo",
      "git@github.com:owner/repo.git",
      "ssh://git@[::1]/srv/repo.git",
      "https://[2001:db8::1]:8443/repo",
      "https://EXAMPLE.com/Repo~x+y",
  };
  for (const auto& origin : accepted) {
    auto checked = check_origin_url(origin);
    ASSERT_TRUE(checked) << origin;
    EXPECT_EQ(*checked, origin);
  }
}

TEST(OriginCheck, RefusesEverythingElseWithOneSentence) {
  const std::vector<std::string> refused = {
      "",
      "https://example.com/" + std::string(2'049 - 20, 'a'),
      "https://example.com/a b",
      "https://example.com/\xc3\xa9",
      "https://example.com/a#b",
      "https://example.com/a%20b",
      "https://example.com/a?b=1",
      "https://example.com\\a",
      "https://user@example.com/repo",
      "https://token:x-oauth@example.com/repo",
      "ssh://git:secret@example.com/repo",
      "HTTPS://example.com/repo",
      "http://example.com/repo",
      "https://example.com",
      "https://example.com/",
      "https://example.com//",
      "https://example.com/a/./b",
      "ssh://git@example.com/../etc",
      "ssh://-oProxyCommand=x/repo",
      "ssh://-git@example.com/repo",
      "ssh://git@example.com:/repo",
      "ssh://git@example.com:0/repo",
      "ssh://git@other@example.com/repo",
      "ssh://git@[not-v6]/repo",
      "ssh://git@.../repo",
      "example.com:owner/repo",
      "git@example.com",
      "git@-example.com:repo",
      "git@example.com:a,b",
      "-oProxyCommand=x@example.com:repo",
      "ftp://example.com/repo",
  };
  for (const auto& origin : refused) {
    auto checked = check_origin_url(origin);
    ASSERT_FALSE(checked) << origin;
    EXPECT_EQ(checked.error(), "Choose a direct HTTPS or SSH Git origin, without a password, token, query, or fragment.");
  }
  EXPECT_EQ(origin_url_error().size(), 87u);
}

TEST(OriginCheck, LengthLimitIsInclusive) {
  const std::string head = "https://example.com/";
  EXPECT_TRUE(check_origin_url(head + std::string(kMaxOriginBytes - head.size(), 'a')));
  EXPECT_FALSE(check_origin_url(head + std::string(kMaxOriginBytes - head.size() + 1, 'a')));
}

TEST(BranchCheck, QuickTestsThenGit) {
  const auto folder = test_support::make_temp_dir("branch-check");
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"feature/login", true},
      {std::string(kMaxBranchBytes, 'b'), true},
      {std::string(kMaxBranchBytes + 1, 'b'), false},
      {"", false},
      {"-rf", false},
      {"a\tb", false},
      {"a\xc2\x85" "b", false},
      {"a..b", false},
      {"topic.lock", false},
      {"with space", false},
  };
  for (const auto& c : cases) {
    auto checked = check_branch_name(folder, c.name);
    EXPECT_EQ(checked.has_value(), c.ok) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), "Choose a valid Git branch name.");
    }
  }
  EXPECT_EQ(branch_name_error().size(), 31u);
}

}  // namespace
}  // namespace tarn::remote
