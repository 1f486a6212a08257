/*
 * Runs the path and checkout checks on accepted and refused input. The path text test touches no
 * files, while the other two each build a temporary folder with real links or a real Git
 * repository. The text and checkout tests compare exact messages, so rewording an error breaks
 * them.
 */
#include "server/dispatch_checks.hpp"

#include <gtest/gtest.h>

#include "core/test_repos.hpp"
#include "server/checkout_inspect.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::dispatch {
namespace {

namespace fs = std::filesystem;

TEST(DispatchChecks, RelativePathsArePlainNamesInsideTheWorktree) {
  // The length passed with "a\0b" keeps its NUL; without it the string would end at "a" and pass.
  // The last two cases sit on either side of the limit: 4096 bytes pass, 4097 do not.
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"", true},         {"a/./b", true},   {"a//b/", true},     {"src/.github/x", true}, {".gitignore", true},
      {"./a", false},     {"a/../b", false}, {"/etc", false},     {"a\\b", false},         {".git", false},
      {"x/.GIT/config", false}, {std::string("a\0b", 3), false}, {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
  };
  for (const auto& c : cases) {
    auto checked = check_relative_path(c.path);
    EXPECT_EQ(checked.has_value(), c.ok) << c.path.substr(0, 40);
    if (!checked) {
      EXPECT_EQ(checked.error().message(), "not a valid path inside the worktree: " + c.path);
    }
  }
}

TEST(DispatchChecks, TheResolverRefusesLinksAndSecondHardLinksOnTheWay) {
  const fs::path root = test_support::make_temp_dir("resolve");
  fs::create_directories(root / "real");
  test_support::write_file(root / "real" / "file.txt", "x");
  fs::create_directory_symlink(root / "real", root / "linked");
  test_support::write_file(root / "one.txt", "x");
  fs::create_hard_link(root / "one.txt", root / "two.txt");
  EXPECT_TRUE(resolve_worktree_path(root, "real/file.txt"));
  // Nothing of this path exists yet, so no prefix can be a link; files about to be created must
  // pass.
  EXPECT_TRUE(resolve_worktree_path(root, "not/yet/there.txt"));
  EXPECT_FALSE(resolve_worktree_path(root, "linked/file.txt"));
  // Both names now share one file with a link count of 2, so its plain name does not help it.
  EXPECT_FALSE(resolve_worktree_path(root, "two.txt"));
}

TEST(DispatchChecks, ACheckoutRecordMustNameTheSameWorktreeOfTheSameRepository) {
  const fs::path root = fs::canonical(test_support::make_temp_dir("verify"));
  const fs::path repo = test_repos::make_repo(root / "repo");
  auto record = checkout::absolute_remote_path(repo.string());
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_TRUE(verify_checkout(*record));
  auto slashed = *record;
  slashed.path += "/";
  EXPECT_TRUE(verify_checkout(slashed));

  // The link leads to the right repository, but its path is not canonical, which alone must refuse
  // it.
  fs::create_directory_symlink(repo, root / "link");
  const struct {
    std::function<void(remote_wire::RemoteCheckout&)> change;
    const char* text;
  } refused[] = {
      {[](auto& r) { r.path = "repo"; }, "Choose an absolute path on the remote host."},
      {[](auto& r) { r.path = "//x" + r.path; }, "Choose an absolute path on the remote host."},
      {[](auto& r) { r.path = "/" + std::string(4096, 'a'); }, "Choose an absolute path on the remote host."},
      {[&](auto& r) { r.path = (root / "link").string(); },
       "This worktree no longer belongs to the registered remote checkout."},
      {[](auto& r) { r.git_identity = "1:2"; }, "This worktree no longer belongs to the registered remote checkout."},
      {[](auto& r) { r.git_common_dir = "relative/.git"; }, "Choose an absolute path on the remote host."},
  };
  for (const auto& c : refused) {
    // A fresh copy per case keeps one change from leaking into the next.
    auto changed = *record;
    c.change(changed);
    auto checked = verify_checkout(changed);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error().message(), c.text);
  }
  fs::create_directories(repo / "sub");
  auto sub = *record;
  sub.path = (repo / "sub").string();
  EXPECT_EQ(verify_checkout(sub).error().message(), "Choose the root of a Git checkout, not a subdirectory.");
}

}  // namespace
}  // namespace tarn_server::dispatch
