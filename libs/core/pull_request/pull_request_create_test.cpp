// The create form on real git repositories with a bare origin, the request
// rules, and creation through the fake gh after a real push.

#include "core/pull_request/pull_request_create.hpp"

#include <gtest/gtest.h>

#include "core/pull_request/fake_gh_for_tests.hpp"
#include "core/test_repos.hpp"

namespace tarn_core::pull_request::pull_request_create {
namespace {

namespace fs = std::filesystem;
using test_repos::git;
using Strings = std::vector<std::string>;

// Members are built in declaration order, and `repo` and `origin` start from `root`, so `root`
// must stay first. The constructor then adds what the tests share: a bare origin holding dev,
// feature/x and main, and a checked-out branch.
struct Repo {
  fs::path root = test_support::make_temp_dir("prc");
  fs::path repo = test_repos::make_repo(root / "app");
  fs::path origin = root / "app.git";

  Repo() {
    test_repos::identify(repo);
    test_repos::add_bare_origin(repo, origin);
    // "main:dev" pushes the local main under another name, so these bases exist on the remote
    // without any local branch of that name.
    for (const char* b : {"dev", "feature/x"}) git(repo, {"push", "--quiet", "origin", std::string("main:") + b});
    git(repo, {"fetch", "--quiet", "origin"});
    // This branch is not pushed here, so the form must report that a push is needed. Its "_" and
    // "-" give the title rule something to turn into spaces.
    git(repo, {"switch", "--quiet", "-c", "add_user-form"});
  }
};

TEST(PullRequestCreate, FormFromTheRemoteAndTheBranch) {
  Repo r;
  test_repos::commit_file(r.repo, "form.txt", "one\n");
  auto form = pull_request_form(r.repo);
  ASSERT_TRUE(form.has_value()) << form.error().message();
  // One commit beyond main means one subject, so the title is that subject as written. The `true`
  // says that the branch still has to be pushed.
  EXPECT_EQ(*form, (PullRequestForm{"add_user-form", "origin", {"dev", "feature/x", "main"}, "main", true,
                                    "add form.txt"}));
  // With two commits no subject speaks for the whole branch, so the title falls back to the branch
  // name: "add_user-form" becomes "Add user form".
  test_repos::commit_file(r.repo, "more.txt", "two\n");
  form = pull_request_form(r.repo);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->suggested_title, "Add user form");

  // A detached HEAD has commits but no branch name, so there is nothing to open a pull request
  // from.
  git(r.repo, {"switch", "--quiet", "--detach"});
  auto detached = pull_request_form(r.repo);
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error().message(), "the branch is detached");

  const fs::path lonely = test_repos::make_repo(r.root / "lonely");
  auto no_remote = pull_request_form(lonely);
  ASSERT_FALSE(no_remote.has_value());
  EXPECT_EQ(no_remote.error().message(), "there is no remote to open a pull request on");
}

TEST(PullRequestCreate, ARemoteNamedLikeAnOptionStaysAName) {
  Repo r;
  test_repos::commit_file(r.repo, "form.txt", "one\n");
  const fs::path out = r.root / "out";
  fs::create_directories(out);
  const std::string remote = "--output=" + out.string();
  test_repos::rename_origin_by_hand(r.repo, remote);
  auto form = pull_request_form(r.repo);
  ASSERT_TRUE(form.has_value()) << form.error().message();
  EXPECT_EQ(*form, (PullRequestForm{"add_user-form", remote, {"dev", "feature/x", "main"}, "main", true,
                                    "add form.txt"}));
  // The directory was created beforehand so that a stray write to `<out>/main` could succeed and
  // show up here. Empty means the name was never taken as an option.
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(PullRequestCreate, BasesAndTheDefaultBase) {
  // Each odd entry tests one rule: HEAD and the empty name are dropped, spaces are trimmed,
  // another remote's branch is ignored and the second dev is merged. The result is sorted, so dev
  // comes before main.
  std::string listing = "origin/HEAD\norigin/main\n  origin/dev  \norigin/\nupstream/other\norigin/dev\n";
  EXPECT_EQ(list_bases(listing, "origin"), (Strings{"dev", "main"}));
  std::string many;
  // Counting from 1000 gives every name four digits, so text order equals number order. Of b1000
  // to b1149 the first hundred stay, which ends the list at b1099.
  for (int i = 0; i < 150; ++i) many += "origin/b" + std::to_string(1000 + i) + "\n";
  const auto bases = list_bases(many, "origin");
  ASSERT_EQ(bases.size(), 100u);
  EXPECT_EQ(bases.front(), "b1000");
  EXPECT_EQ(bases.back(), "b1099");

  struct Row {
    Strings bases;
    std::optional<std::string> head;
    std::string branch, expected;
  };
  // The remote's head wins when it is among the bases, then main, master and the first base. The
  // branch itself is passed over while another base exists: on main, {dev, main} gives dev, but
  // {main} alone still gives main. No bases at all gives "main".
  const Row rows[] = {
      {{"dev", "feature/x", "main"}, "origin/main", "topic", "main"},
      {{"develop", "master"}, std::nullopt, "topic", "master"},
      {{"develop", "release"}, std::nullopt, "topic", "develop"},
      {{}, std::nullopt, "topic", "main"},
      {{"dev", "main"}, "origin/main", "main", "dev"},
      {{"main"}, "origin/main", "main", "main"},
      {{"dev", "main"}, "origin/gone", "topic", "main"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pick_default_base(row.bases, row.head, "origin", row.branch), row.expected) << row.expected;
  }
}

TEST(PullRequestCreate, TitlesAndRequestRules) {
  EXPECT_EQ(suggest_title({"Only one"}, "x"), "Only one");
  EXPECT_EQ(suggest_title({}, "fix-login_page"), "Fix login page");
  // Only the first letter is raised and "/" stays, since just "-" and "_" turn into spaces. The
  // next row shows that raising works beyond ASCII, and a name made only of separators leaves an
  // empty title.
  EXPECT_EQ(suggest_title({"a", "b"}, "feature/sso"), "Feature/sso");
  EXPECT_EQ(suggest_title({}, "\u00e9t\u00e9-fix"), "\u00c9t\u00e9 fix");
  EXPECT_EQ(suggest_title({}, "--"), "");

  // The defaults are valid, so each refused row breaks only the rule it is meant to test.
  const auto request = [](std::string title, std::string body = "", std::string base = "main") {
    return CreatePullRequestRequest{std::move(base), std::move(title), std::move(body), false};
  };
  // These 254 characters plus "xy" make 256, the longest title accepted. The row adds spaces
  // around them to show that trimming comes before counting, while 257 characters are refused.
  std::string title256(254, 't');
  // The body limit lies between 60,000 and 60,001 characters. The NUL row gives its length, 3,
  // because a plain literal would end at "a"; it shares the sentence of a body that is too long.
  const std::pair<CreatePullRequestRequest, std::optional<std::string>> rows[] = {
      {request("   "), "the pull request needs a title"},
      {request("two\nlines"), "the title must be one short line"},
      {request(std::string(257, 't')), "the title must be one short line"},
      {request("  " + title256 + "xy  "), std::nullopt},
      {request("t", std::string(60'001, 'b')), "the description is too long"},
      {request("t", std::string("a\0b", 3)), "the description is too long"},
      {request("t", std::string(60'000, 'b')), std::nullopt},
      {request("t", "", "-main"), "the base branch name is not valid"},
      {request("t", "", "a..b"), "the base branch name is not valid"},
      {request("t", "", "a b"), "the base branch name is not valid"},
      {request("t", "", "a~1"), "the base branch name is not valid"},
      {request("t", "", ""), "the base branch name is not valid"},
      {request("t", "", "feature/login"), std::nullopt},
      {request("t", "", "release-1.2"), std::nullopt},
  };
  for (const auto& [req, refusal] : rows) EXPECT_EQ(check_request(req), refusal) << req.title.substr(0, 20);
  // U+00A0 is a no-break space, so white space outside ASCII is refused too, while other non-ASCII
  // letters and a single dot are fine.
  EXPECT_FALSE(is_valid_branch_name("a\u00a0b"));
  EXPECT_FALSE(is_valid_branch_name(std::string(201, 'b')));
  EXPECT_TRUE(is_valid_branch_name("caf\u00e9/x.y"));

  // Each value is joined to its option with "=", so it cannot be taken for an option of its own.
  // The title is trimmed here as well, and an empty body still names stdin as its source.
  EXPECT_EQ(create_arguments({"main", " T ", "", true}),
            (Strings{"pr", "create", "--base=main", "--title=T", "--body-file=-", "--draft"}));
}

TEST(PullRequestCreate, PushesThenCreatesThroughGh) {
  Repo r;
  test_repos::commit_file(r.repo, "form.txt", "one\n");
  // The link sits on the second line, between spaces and before a CRLF, so it has to be picked out
  // of the output and trimmed.
  fake_gh::FakeGh gh(R"([{"prefix":["pr","create"],"stdout":"Creating pull request\r\n  https://github.com/acme/app/pull/5  \r\n"}])");
  auto created = create_pull_request(r.repo, {"main", "  Add the form ", "Body with `code`\n", false});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->url, "https://github.com/acme/app/pull/5");
  // Reading the log in the bare origin proves that a real push happened; the fake gh could not
  // have put the commit there.
  EXPECT_EQ(git(r.origin, {"log", "-1", "--format=%s", "add_user-form"}), "add form.txt");
  const auto calls = gh.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Strings{"pr", "create", "--base=main", "--title=Add the form", "--body-file=-"}));
  // The body arrives byte for byte, with its backquotes and final newline, although the title was
  // trimmed.
  EXPECT_EQ(calls[0].stdin_text, "Body with `code`\n");

  // Output without a link is an error, because the caller has no address to answer with.
  gh.set_rules(R"([{"prefix":["pr","create"],"stdout":"done\n"}])");
  auto no_link = create_pull_request(r.repo, {"main", "T", "", false});
  ASSERT_FALSE(no_link.has_value());
  EXPECT_EQ(no_link.error().message(), "gh failed: gh did not print the pull request link");

  auto invalid = create_pull_request(r.repo, {"main", " ", "", false});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), "the pull request needs a title");
  // Still the two calls made above: the blank title was refused before gh was started.
  EXPECT_EQ(gh.calls().size(), 2u);
}

TEST(PullRequestCreate, CreationFailuresByPhrase) {
  using K = PullRequestCreateError::Kind;
  // The phrases are found inside longer messages, whatever surrounds them. Text that matches none
  // falls to `Failed`.
  const std::pair<std::string, K> rows[] = {
      {"a pull request for branch \"x\" into branch \"main\" already exists:\nhttps://...", K::AlreadyExists},
      {"pull request create failed: GraphQL: No commits between main and x (createPullRequest)", K::NoCommits},
      {"To get started with GitHub CLI, please run:  gh auth login", K::NotLoggedIn},
      {"  something else  ", K::Failed},
  };
  for (const auto& [stderr_text, kind] : rows) EXPECT_EQ(classify_create_failure(stderr_text).kind, kind);
  // `Failed` keeps gh's own words, trimmed, while a recognised kind answers with its fixed
  // sentence.
  EXPECT_EQ(classify_create_failure("  something else  ").message(), "gh failed: something else");
  EXPECT_EQ(classify_create_failure("No commits between").message(), "the branch has no commits beyond its base");
}

}  // namespace
}  // namespace tarn_core::pull_request::pull_request_create
