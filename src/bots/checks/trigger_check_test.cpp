/*
 * Runs trigger checks end to end against real git repositories in temporary folders, and compares
 * the refusal sentence or the captured run with an exact expected value. A fixture supplies one
 * registered checkout and a TMPDIR of its own, and its helper asserts after each call that nothing
 * was left there. Trees that an ordinary `git add` would not produce are written from mktree
 * listings. The last two tests leave the fixture aside and drive the bounded git capture and the
 * disposable folder directly.
 */
#include "bots/checks/trigger_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "bots/checks/disposable_folder.hpp"
#include "bots/checks/git_run.hpp"
#include "core/git.hpp"
#include "core/json_record.hpp"
#include "core/test_repos.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::trigger_checks {
namespace {

namespace fs = std::filesystem;
using test_repos::git;
using test_support::write_file;

// Refusals are compared as whole sentences, so rewording one in the code under test breaks the
// cases here that use it.
constexpr std::string_view kUnsafePath = "The commit contains an unsafe path; no test ran.";
constexpr std::string_view kNotRegularFile = "Trigger checks do not materialize symlinks, submodules or special files.";
constexpr std::string_view kNotOriginal = "The registered checkout is not its original directory.";
constexpr std::string_view kNotACommit = "The supplied SHA is not a commit; no test ran.";
constexpr std::string_view kWrongFormat = "The PR commit SHA does not match this repository's object format.";
constexpr std::string_view kNeedSha = "An exact full commit SHA is required for trigger checks.";

// The one project "p1" with the checkouts a test gives it.
class ListedRepos final : public RegisteredRepos {
 public:
  std::vector<ProjectCheckout> checkouts;
  // "broken" is a listed project whose worktrees cannot be read. That keeps two refusals apart: a
  // project nobody registered, and a registered one whose listing fails.
  std::vector<RegisteredProject> all_projects() override { return {{"p1", "app"}, {"broken", "gone"}}; }
  // Every id but "p1" gets the error, which the check is expected to hand on word for word.
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) override {
    if (id == "p1") return checkouts;
    return std::unexpected(std::string("The project's worktrees could not be listed."));
  }
};

// A git run that feeds `input` (mktree's listing); its trimmed output.
std::string git_with_input(const fs::path& dir, std::initializer_list<std::string_view> args, std::string input) {
  tarn_core::git::GitCommand command(dir);
  command.args({"-c", "user.name=Tarn Test", "-c", "user.email=test@example.invalid"});
  // The `-c` settings have to come before the subcommand, because git reads them as options of its
  // own only in that place.
  command.args(args);
  command.stdin_bytes(std::move(input));
  auto out = tarn_core::git::output_text(command);
  // A failed git call marks the test as failed without stopping it; the caller goes on with an
  // empty string.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
  return out ? *out : std::string();
}

// A commit whose tree is exactly the `git mktree` listing given.
std::string commit_of_tree(const fs::path& repo, const std::string& listing) {
  // mktree writes the tree object straight from the listing, past the index and the working
  // folder, so it can hold names such as `..` that staging a file would never give. The commit
  // made from it has no parent and moves no branch; it is reachable by its id alone.
  const std::string tree = git_with_input(repo, {"mktree"}, listing);
  return git(repo, {"commit-tree", tree, "-m", "crafted"});
}

// The registered checkout, at its canonical path, and TMPDIR a fresh folder that must be empty again after each call.
class TriggerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is made canonical before `repo` is added because a checkout reached through a
    // symlink is refused. On a machine whose temporary folder is itself a link, every run here
    // would otherwise end in that refusal.
    repo_ = fs::canonical(test_support::make_temp_dir("check")) / "repo";
    test_repos::make_repo(repo_);
    repos_.checkouts = {{.path = repo_.string(), .is_main = true}};
  }

  std::expected<CheckRun, std::string> check(const std::string& sha, std::vector<std::string> argv,
                                             std::string worktree = {}) {
    // An empty `worktree` stands for the fixture's own checkout.
    const CheckProfile profile{"p1", worktree.empty() ? repo_.string() : worktree, std::move(argv)};
    auto run = run_trigger_check(repos_, profile, sha);
    // Asserted for refusals as well as finished runs, before the caller looks at the result.
    EXPECT_TRUE(fs::is_empty(tmpdir_)) << "the disposable folder was left behind";
    return run;
  }
  std::string refusal(const std::string& sha, std::vector<std::string> argv = {"/usr/bin/true"},
                      std::string worktree = {}) {
    auto run = check(sha, std::move(argv), std::move(worktree));
    // Any finished run counts as "ran", whatever its exit code, so one table can hold admitted and
    // refused cases side by side.
    return run ? "ran" : run.error();
  }
  // `-w` stores the object, so a listing can name the returned id although no file with that text
  // exists.
  std::string blob(const std::string& text) { return git_with_input(repo_, {"hash-object", "-w", "--stdin"}, text); }

  fs::path repo_;
  ListedRepos repos_;
  // Must stay declared before `tmpdir_env_`: members are initialised in declaration order, and the
  // variable takes its value from this path.
  fs::path tmpdir_ = test_support::make_temp_dir("tmpdir");
  test_support::ScopedEnv tmpdir_env_{"TMPDIR", tmpdir_.c_str()};
};

TEST_F(TriggerCheck, TheCommandSeesExactlyTheCommitsTrackedFilesAndNoGitFolder) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit");
  write_file(repo_ / ".gitignore", "ignored.txt\n");
  // Prints the working folder, every entry below it, the mode of each regular file, and the text
  // of one file. `LC_ALL=C` sorts by byte value, which puts `.gitignore` before `README.md` and
  // that before `run.sh` under any locale.
  write_file(repo_ / "run.sh",
             "cd /work && pwd && find . | LC_ALL=C sort && find . -type f | LC_ALL=C sort | xargs stat -c '%a %n' && "
             "cat src/a.txt\n");
  write_file(repo_ / "src" / "a.txt", "committed\n");
  git(repo_, {"add", "."});
  // The executable bit is set in the index only and never on the file on disk, so the 700 expected
  // below can come only from the mode recorded in the commit.
  git(repo_, {"update-index", "--chmod=+x", "run.sh"});
  git(repo_, {"commit", "--quiet", "-m", "check"});
  const std::string sha = git(repo_, {"rev-parse", "HEAD"});
  // What the checkout holds beyond the commit never reaches the check.
  write_file(repo_ / "src" / "a.txt", "changed, not committed\n");
  write_file(repo_ / "untracked.txt", "u");
  write_file(repo_ / "ignored.txt", "i");
  // Nor does the user's own git configuration, which here would stop every git call.
  test_repos::UserGitConfig broken("[broken");

  auto run = check(sha, {"/bin/sh", "run.sh"});
  ASSERT_TRUE(run) << run.error();
  // The listing has no `.git` entry. Modes grant access to the owner alone: 600 for a plain file,
  // 700 for the one tracked as executable.
  EXPECT_EQ(run->stdout_text,
            "/work\n.\n./.gitignore\n./README.md\n./run.sh\n./src\n./src/a.txt\n"
            "600 ./.gitignore\n600 ./README.md\n700 ./run.sh\n600 ./src/a.txt\ncommitted\n");
  // Pins the names and order of the record's keys. Only stdout goes through the JSON writer,
  // because its newlines need escaping.
  EXPECT_EQ(tarn_core::json::to_json(*run),
            R"({"sha":")" + sha + R"(","passed":true,"exitCode":0,"stdout":)" +
                tarn_core::json::to_json(run->stdout_text) + R"(,"stderr":""})");
}

TEST_F(TriggerCheck, ATreeWithAnUnsafePathALinkOrASubmoduleIsRefusedWhole) {
  const std::string id = blob("x\n");
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  // A tree to hang under the name `.Git`, so that the git folder is also tried as a directory with
  // a file in it, not just as a file name.
  const std::string nested = git_with_input(repo_, {"mktree"}, "100644 blob " + id + "\tconfig\n");
  // Every case keeps this acceptable file beside the bad entry. A check that merely skipped the
  // bad one would answer "ran" and fail the comparison.
  const std::string fine = "100644 blob " + id + "\tfine.txt\n";
  // `.GIT` and `.Git` are refused like `.git`, so the comparison must ignore case. The last two
  // cases have harmless names and are refused for their mode: 120000 is a symlink, 160000 a
  // submodule.
  const struct {
    std::string listing;
    std::string_view answer;
  } cases[] = {
      {fine + "100644 blob " + id + "\t..\n", kUnsafePath},
      {fine + "100644 blob " + id + "\t.GIT\n", kUnsafePath},
      {fine + "040000 tree " + nested + "\t.Git\n", kUnsafePath},
      {fine + "120000 blob " + id + "\tlink\n", kNotRegularFile},
      {fine + "160000 commit " + head + "\tsub\n", kNotRegularFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(commit_of_tree(repo_, c.listing), {"/bin/sh", "-c", "touch /work/ran"}), c.answer) << c.listing;
  }
}

TEST_F(TriggerCheck, TheFileCountLimitStopsTheCommitBeforeAnyFileIsWritten) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit");
  const std::string id = blob("");
  std::string listing;
  // The entries f0 to f24999 all share one empty blob, so the repository stays small. They need
  // not be in tree order, since mktree sorts them.
  for (int i = 0; i < 25'000; ++i) listing += "100644 blob " + id + "\tf" + std::to_string(i) + "\n";
  auto most = check(commit_of_tree(repo_, listing), {"/bin/sh", "-c", "ls /work | wc -l"});
  ASSERT_TRUE(most) << most.error();
  EXPECT_EQ(most->stdout_text, "25000\n");
  // The limit is inclusive: 25,000 files run, and this one makes 25,001, which is refused.
  listing += "100644 blob " + id + "\tone-more\n";
  EXPECT_EQ(refusal(commit_of_tree(repo_, listing)), "The commit has too many files for a trigger check.");
}

TEST_F(TriggerCheck, TheCommitAndTheCheckoutMustBeExactlyWhatWasNamed) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit");
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  // An annotated tag is an object with its own id, so `rev-parse v1` gives a full SHA that is not
  // the commit's. A lightweight tag would give the commit itself and prove nothing.
  git(repo_, {"tag", "-a", "v1", "-m", "tagged"});
  const std::string tag = git(repo_, {"rev-parse", "v1"});
  const std::string tree = git(repo_, {"rev-parse", "HEAD^{tree}"});
  // `sub` has to exist for `repo/sub/..` to resolve. That path and the link both lead to the real
  // checkout, yet neither is its canonical spelling.
  fs::create_directory(repo_ / "sub");
  fs::create_directory_symlink(repo_, repo_.parent_path() / "linked");

  const fs::path wide = repo_.parent_path() / "wide";
  fs::create_directories(wide);
  // Object ids here have 64 digits instead of 40. That allows a mismatch both ways: 40 + 24 = 64
  // digits against the first repository, and a 40-digit prefix against this one.
  git(wide, {"init", "--quiet", "--object-format=sha256"});
  test_repos::commit_file(wide, "a.txt", "a\n");
  const std::string wide_head = git(wide, {"rev-parse", "HEAD"});
  // Registered as they are spelled, so the lookup finds them and the refusal comes from the later
  // check of the directory itself.
  repos_.checkouts.push_back({.path = repo_.parent_path() / "linked"});
  repos_.checkouts.push_back({.path = (repo_ / "sub" / "..").string()});
  repos_.checkouts.push_back({.path = wide.string()});

  // The first case pairs a bad SHA with an empty command and expects the SHA's sentence, which
  // fixes the order of the two checks. An upper-case digit, 39 digits and 41 digits are all
  // refused as not being an exact SHA.
  const struct {
    std::string sha;
    std::vector<std::string> argv;
    std::string worktree;
    std::string answer;
  } cases[] = {
      {"A" + head.substr(1), {}, "", std::string(kNeedSha)},  // before the bad command line
      {head.substr(1), {}, "", std::string(kNeedSha)},
      {head + "0", {}, "", std::string(kNeedSha)},
      {"g" + head.substr(1), {}, "", std::string(kNeedSha)},
      {head, {"-x"}, "", "Supply an executable and up to 39 literal arguments without control characters."},
      {head, {"/usr/bin/true"}, "/not/registered", "This project/host/worktree does not resolve to exactly one "
       "registered checkout. Use bot_list_workspaces and select an exact worktree key; no fallback was used."},
      {head + std::string(24, 'a'), {"/usr/bin/true"}, "", std::string(kWrongFormat)},
      {wide_head.substr(0, 40), {"/usr/bin/true"}, wide.string(), std::string(kWrongFormat)},
      {tag, {"/usr/bin/true"}, "", std::string(kNotACommit)},
      {tree, {"/usr/bin/true"}, "", std::string(kNotACommit)},
      {std::string(40, '0'), {"/usr/bin/true"}, "",
       "The exact PR commit is not available locally. Git could not read the exact local commit; no test ran."},
      {head, {"/usr/bin/true"}, (repo_.parent_path() / "linked").string(), std::string(kNotOriginal)},
      {head, {"/usr/bin/true"}, (repo_ / "sub" / "..").string(), std::string(kNotOriginal)},
      {wide_head, {"/usr/bin/true"}, wide.string(), "ran"},
      {head, {"/usr/bin/true"}, "", "ran"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.sha, c.argv, c.worktree), c.answer) << c.sha << " " << c.worktree;

  // Called directly because the fixture's helper always names project "p1".
  const CheckProfile unknown{"nope", repo_.string(), {"/usr/bin/true"}};
  EXPECT_EQ(run_trigger_check(repos_, unknown, head).error(), "The check profile's project is not registered.");
  const CheckProfile broken{"broken", repo_.string(), {"/usr/bin/true"}};
  EXPECT_EQ(run_trigger_check(repos_, broken, head).error(), "The project's worktrees could not be listed.");
}

TEST_F(TriggerCheck, TheRunTellsHowTheCommandEndedAndKeepsTheStartOfItsOutput) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit");
  // An empty tree: the checkout folder is empty and the command still runs.
  const std::string empty = commit_of_tree(repo_, "");
  // The last script prints 16,383 letters, then one character of two bytes, then 4,000 more bytes.
  // Only the letters are expected back: a cut that falls inside the character drops it whole
  // instead of keeping half of it.
  const std::string cut = std::string(16'383, 'a');
  const struct {
    std::string script;
    std::optional<int> exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {"ls -A /work | wc -l", 0, "0\n", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      // The sandbox passes a signal inside on as 128 + its number, as a shell does.
      {"kill -KILL $$", 137, "", ""},
      {"head -c 16383 /dev/zero | tr '\\000' a; printf '\\303\\251'; head -c 4000 /dev/zero", 0, cut, ""},
  };
  for (const auto& c : cases) {
    auto run = check(empty, {"/bin/sh", "-c", c.script});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exitCode, c.exit_code) << c.script;
    // Only exit code 0 passes; 3, 137 or no code at all do not.
    EXPECT_EQ(run->passed, c.exit_code == 0) << c.script;
    EXPECT_EQ(run->stdout_text, c.out) << c.script;
    EXPECT_EQ(run->stderr_text, c.err) << c.script;
  }
}

TEST_F(TriggerCheck, TheCommandCannotTakeMoreMemoryThanItsLimit) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit", "/usr/bin/python3");
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  // Zeroed pages are only promised, so without the limit this allocation succeeds at once.
  auto run = check(head, {"/usr/bin/python3", "-c", "b = bytearray(5 << 30); print('allocated')"});
  ASSERT_TRUE(run) << run.error();
  // 1 is how Python ends on an uncaught exception. The limit therefore shows as a failed
  // allocation inside the program, not as a kill, which would give 137.
  EXPECT_EQ(run->exitCode, 1);
  EXPECT_EQ(run->stdout_text, "");
  EXPECT_NE(run->stderr_text.find("MemoryError"), std::string::npos) << run->stderr_text;
}

TEST_F(TriggerCheck, AnObjectMissingFromAPartialCloneIsNeverFetched) {
  test_repos::commit_file(repo_, "big.txt", "only in the source\n");
  // Without this setting the source would ignore the clone's filter and send every blob.
  git(repo_, {"config", "uploadpack.allowFilter", "true"});
  const fs::path partial = repo_.parent_path() / "partial";
  git(repo_.parent_path(), {"clone", "--quiet", "--no-checkout", "--filter=blob:none", "file://" + repo_.string(),
                            partial.string()});
  repos_.checkouts = {{.path = partial.string(), .is_main = true}};
  const std::string head = git(partial, {"rev-parse", "HEAD"});
  // The listing's sizes need the blobs, which git may not fetch.
  EXPECT_EQ(refusal(head, {"/usr/bin/true"}, partial.string()),
            "Git could not read the exact local commit; no test ran.");
  // `--missing=print` marks absent objects with a leading `?` and does not fetch them, so finding
  // one shows that the blobs are still absent after the check.
  const std::string missing = git(partial, {"rev-list", "--objects", "--missing=print", "HEAD"});
  EXPECT_NE(missing.find("\n?"), std::string::npos) << "the blobs were fetched: " << missing;
}

// A stand-in for git that the watch runs like git.
tarn_core::process::Command shell(std::string script) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}, .cwd = "/"};
}

TEST(GitWatch, OutputIsBoundedAndGitIsStoppedAtTheSharedDeadline) {
  using std::chrono::steady_clock;
  // Far enough ahead that the cases below are decided by size or exit code, not by time.
  const auto later = steady_clock::now() + std::chrono::seconds(20);
  // The limit is inclusive: 100 bytes pass whole and 101 are refused. Output from a command that
  // then fails is dropped, not returned in part.
  const struct {
    std::string script;
    std::size_t limit;
    std::string answer;
  } cases[] = {
      {"head -c 100 /dev/zero | tr '\\000' x", 100, std::string(100, 'x')},
      {"head -c 101 /dev/zero", 100, "Git returned data over the disposable checkout limit."},
      {"yes", 100, "Git returned data over the disposable checkout limit."},  // cancelled, not run to its end
      {"echo partial; exit 1", 100, "Git could not read the exact local commit; no test ran."},
  };
  for (const auto& c : cases) {
    auto got = run_git_capture(shell(c.script), later, c.limit);
    EXPECT_EQ(got ? *got : got.error(), c.answer) << c.script;
  }
  EXPECT_EQ(run_git_capture(shell("true"), steady_clock::now(), 10).error(),
            "Preparing the disposable checkout timed out.");
  const auto started = steady_clock::now();
  // `exec` puts sleep in the shell's place, so the process that gets stopped is the sleep itself
  // and not a parent that leaves it running.
  EXPECT_EQ(run_git_capture(shell("exec sleep 30"), started + std::chrono::milliseconds(200), 10).error(),
            "Preparing the disposable checkout timed out.");
  // The bound is loose for slow machines but stays under the 30 seconds of the sleep, so it holds
  // only if the command was stopped early.
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(DisposableFolder, IsNewNamedForChecksAndGoneWithEverythingInIt) {
  const fs::path tmpdir = test_support::make_temp_dir("tmpdir");
  test_support::ScopedEnv env("TMPDIR", tmpdir.c_str());
  fs::path made;
  {
    auto folder = DisposableFolder::create();
    ASSERT_TRUE(folder) << folder.error();
    made = folder->path();
    EXPECT_EQ(made.parent_path(), tmpdir);
    const std::string name = made.filename().string();
    // Six characters follow the fixed prefix.
    ASSERT_EQ(name.size(), std::string("tarn-trigger-check-").size() + 6);
    EXPECT_TRUE(name.starts_with("tarn-trigger-check-"));
    // A file two folders down, so removal has to be recursive.
    write_file(made / "checkout" / "deep" / "file", "x");
    // Created while the first folder still exists, so the two names must differ.
    EXPECT_NE(DisposableFolder::create()->path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  // With a TMPDIR that does not exist, creation has to fail instead of making the missing parent.
  test_support::ScopedEnv missing("TMPDIR", (tmpdir / "gone").c_str());
  EXPECT_EQ(DisposableFolder::create().error(), "Could not create a private checkout for trigger checks.");
}

}  // namespace
}  // namespace tarn::bots::trigger_checks
