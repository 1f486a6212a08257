#include "server/managed_checkout.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


#include "core/test_repos.hpp"
#include "server/origin_rules.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::checkout {
namespace {

namespace fs = std::filesystem;
using test_repos::git;

bool any_origin(std::string_view) { return true; }
// A local bare origin stands in for the network one.
const OriginPolicy kLocal{any_origin, {"-c", "protocol.file.allow=always"}};

struct Hosted {
  fs::path home = test_support::make_temp_dir("home");
  test_support::ScopedEnv home_env{"HOME", home.c_str()};
  fs::path work = test_repos::make_repo(test_support::make_temp_dir("work") / "app");
  fs::path origin = home.parent_path() / (home.filename().string() + "-app.git");
  Hosted() {
    test_repos::add_bare_origin(work, origin);
    git(work, {"checkout", "-q", "-b", "feature"});
    test_repos::commit_file(work, "f.txt", "f\n");
    git(work, {"push", "-q", "origin", "feature"});
    git(work, {"checkout", "-q", "main"});
  }
  fs::path root() const { return home / ".tarn-remote-workspaces"; }
};

TEST(ManagedCheckout, CloneGivesAProjectWorktreeOnTheDefaultBranchAndIsReusedWithoutTheOrigin) {
  Hosted host;
  auto cloned = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_TRUE(cloned) << cloned.error().message();
  const fs::path project = fs::path(cloned->path).parent_path().parent_path();
  EXPECT_EQ(fs::path(cloned->path).filename(), "project");
  EXPECT_EQ(cloned->branch, "main");
  EXPECT_EQ(cloned->head, git(host.work, {"rev-parse", "main"}));
  EXPECT_EQ(cloned->git_common_dir, (project / "repo.git").string());
  const fs::path repo = project / "repo.git";
  EXPECT_EQ(git(repo, {"config", "branch.main.remote"}), "origin");
  EXPECT_EQ(git(repo, {"config", "branch.main.merge"}), "refs/heads/main");
  EXPECT_EQ(git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD"}), "refs/remotes/origin/main");
  EXPECT_EQ(test_support::read_file(project / "project.json"),
            R"({"operation":"cloneProject","branch":null,"base":null,"commit":null})");
  struct stat info {};
  ASSERT_EQ(::stat(host.root().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  // Without the origin the same request is answered from what is there.
  fs::rename(host.origin, host.origin.string() + ".away");
  auto again = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *cloned);
}

TEST(ManagedCheckout, BootstrapStartsANewBranchAtThePublishedBaseOrAnOlderCommitOfIt) {
  Hosted host;
  const std::string feature = git(host.work, {"rev-parse", "feature"});
  const std::string older = git(host.work, {"rev-parse", "main"});
  auto made = handle_checkout_request({host.origin.string(), "feature", {}, "tarn/one"}, kLocal);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->branch, "tarn/one");
  EXPECT_EQ(made->head, feature);
  EXPECT_TRUE(fs::path(made->path).filename().string().starts_with("work-tarn-one-"));

  auto from_older = handle_checkout_request({host.origin.string(), "feature", older, "tarn/two"}, kLocal);
  ASSERT_TRUE(from_older) << from_older.error().message();
  EXPECT_EQ(from_older->head, older);
  EXPECT_EQ(from_older->git_common_dir, made->git_common_dir);

  auto other_base = handle_checkout_request({host.origin.string(), "main", {}, "tarn/one"}, kLocal);
  ASSERT_FALSE(other_base);
  EXPECT_EQ(other_base.error().message(), "This branch already has a remote worktree prepared from another base.");

  const struct {
    std::optional<std::string> base, expected, branch;
    const char* text;
  } refused[] = {
      {"nope", {}, "tarn/x", "Choose a branch published on origin."},
      {"feature", std::string(39, 'a'), "tarn/y",
       "The selected local branch has commits not published on origin. Publish them or choose the origin branch."},
      {"feature", "-x", "tarn/z", nullptr},
      {"feature", {}, "-bad", "Choose a valid named Git branch."},
      {"feature", {}, "a..b", "Choose a valid named Git branch."},
  };
  for (const auto& c : refused) {
    auto answer = handle_checkout_request({host.origin.string(), c.base, c.expected, c.branch}, kLocal);
    ASSERT_FALSE(answer) << *c.branch;
    if (c.text) {
      EXPECT_EQ(answer.error().message(), c.text);
    }
  }
}

TEST(ManagedCheckout, ASecondRequestForAnOriginBeingPreparedIsRefusedAtOnce) {
  Hosted host;
  auto cloned = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_TRUE(cloned) << cloned.error().message();
  // Another preparation of the same origin holds the project folder's lock.
  const fs::path project = fs::path(cloned->git_common_dir).parent_path();
  const int held = ::open(project.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto refused = handle_checkout_request({host.origin.string(), "feature", {}, "tarn/a"}, kLocal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Another checkout is being prepared on this host. Try again shortly.");
  // Other origins are prepared meanwhile.
  const fs::path second = host.home.parent_path() / (host.home.filename().string() + "-second.git");
  test_repos::git(host.origin.parent_path(), {"clone", "-q", "--bare", host.origin.string(), second.string()});
  auto other = handle_checkout_request({second.string(), {}, {}, {}}, kLocal);
  EXPECT_TRUE(other) << other.error().message();
  ::close(held);
  auto later = handle_checkout_request({host.origin.string(), "feature", {}, "tarn/a"}, kLocal);
  EXPECT_TRUE(later) << later.error().message();
}

TEST(ManagedCheckout, ARepositoryWhoseConfigurationChangedIsRefused) {
  Hosted host;
  auto cloned = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_TRUE(cloned) << cloned.error().message();
  const fs::path repo = cloned->git_common_dir;
  git(repo, {"config", "core.hooksPath", "/tmp/hooks"});
  auto hooked = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_FALSE(hooked);
  EXPECT_EQ(hooked.error().message(), "The managed Git configuration changed.");
  git(repo, {"config", "--unset", "core.hooksPath"});
  git(repo, {"config", "--unset", "remote.origin.fetch"});
  auto lost = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "The managed repository no longer belongs to the configured Git origin.");
  git(repo, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  // Objects borrowed from another store are not the origin's.
  for (const char* name : {"alternates", "http-alternates"}) {
    const fs::path borrowed = repo / "objects" / "info" / name;
    test_support::write_file(borrowed, "/tmp/other/objects\n");
    auto refused = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message(), "The managed Git repository metadata changed.") << name;
    fs::remove(borrowed);
  }
  auto again = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  EXPECT_TRUE(again) << again.error().message();
}

TEST(ManagedCheckout, TheHostsOwnRulesRefuseALocalOriginAReadableRootAndARelativeHome) {
  Hosted host;
  fs::create_directories(host.root());
  fs::permissions(host.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  auto readable = handle_checkout_request({host.origin.string(), {}, {}, {}}, kLocal);
  ASSERT_FALSE(readable);
  EXPECT_EQ(readable.error().message(), "The managed Tarn directory must be private to your remote account.");
  fs::permissions(host.root(), fs::perms::owner_all);
  auto local = handle_checkout_request({host.origin.string(), {}, {}, {}});
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().message(), "Choose a direct HTTPS or SSH Git origin without embedded credentials.");
  test_support::ScopedEnv relative("HOME", "relative/home");
  auto homeless = handle_checkout_request({"https://example.com/team/app.git", {}, {}, {}});
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message(), "The SSH account does not have a usable home directory.");
}

TEST(ManagedCheckout, FolderNamesComeFromTheOriginsNamePart) {
  EXPECT_TRUE(project_folder_name("git@example.com:team/app.git").starts_with("app-"));
  EXPECT_NE(project_folder_name("https://example.com/app"), project_folder_name("https://example.com/app/"));
  EXPECT_EQ(folder_slug("a b").substr(0, 4), "a-b-");
  EXPECT_EQ(folder_slug("..").substr(0, 10), "workspace-");
}

TEST(OriginRules, AcceptOnlyDirectHttpsAndSshOriginsWithoutCredentials) {
  const struct {
    const char* origin;
    bool ok;
  } cases[] = {
      {"https://example.com/team/app.git", true},
      {"ssh://git@example.com:2222/team/app.git", true},
      {"ssh://git@[::1]/team/app.git", true},
      {"git@example.com:team/app.git", true},
      {"https://example.com/a//b", true},
      {"http://example.com/team/app.git", false},
      {"HTTPS://example.com/team/app.git", false},
      {"https://example.com", false},
      {"https://user@example.com/app.git", false},
      {"ssh://git:secret@example.com/app.git", false},
      {"example.com:team/app.git", false},
      {"-git@example.com:team/app.git", false},
      {"ssh://git@[::1/team/app.git", false},
      {"https://example.com/../app.git", false},
      {"https://example.com/a b", false},
      {"https://example.com/a%20b", false},
      {"https://example.com/a?x", false},
      {"https://example.com/a#x", false},
      {"ssh://example.com:0/app.git", false},
      {"ssh://git@x@example.com/app.git", false},
      {"/srv/git/app.git", false},
      {"file:///srv/git/app.git", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_origin(c.origin), c.ok) << c.origin;
}

}  // namespace
}  // namespace tarn_server::checkout
