/*
 * Runs the git runner against real repositories and against small shell scripts that stand in for
 * git, and checks the text, bytes or GitError that comes back. A script named `git` goes in a
 * folder put first on PATH, which lets a test see the arguments and environment a run hands over,
 * or force a crash, a hang or odd output. PATH and the other variables belong to the whole
 * process, so they must be set before the run they are meant to affect.
 */
#include "core/git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder first on PATH holding a fake `git` script.
fs::path fake_git(const std::string& script) {
  const auto bin = test_support::make_temp_dir("fakegit");
  // The script sees the command's own first argument as `$1`, which the tests below use to steer
  // it.
  test_support::write_file(bin / "git", "#!/bin/sh\n" + script + "\n");
  ::chmod((bin / "git").c_str(), 0755);
  // The caller must put this folder on PATH itself, with /usr/bin:/bin behind it where the script
  // needs tools such as `sleep`.
  return bin;
}

TEST(Git, MissingFolderStartsNothing) {
  auto out = output_text("/nonexistent/tarn-folder", {"status"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, GitError::Kind::Io);
  EXPECT_EQ(out.error().message(), "could not run git: directory does not exist: /nonexistent/tarn-folder");
}

TEST(Git, GitAbsentFromPath) {
  const auto empty = test_support::make_temp_dir("nopath");
  // PATH holds just this existing but empty folder, so the lookup of git fails rather than the
  // check of the folder.
  test_support::ScopedEnv path("PATH", empty.c_str());
  auto out = output_text(empty, {"status"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "git executable not found; install git and make sure it is on PATH");
}

TEST(Git, FailureTextsAndStderrContains) {
  const auto dir = test_support::make_temp_dir("gitfail");
  test_support::write_file(dir / "a", "1\n");
  test_support::write_file(dir / "b", "2\n");
  // Exit status 1 with nothing on stderr.
  auto quiet = output_text(dir, {"diff", "--no-index", "--quiet", "a", "b"});
  ASSERT_FALSE(quiet);
  // The text after the last colon is git's standard error, so a silent failure ends in ": " with
  // nothing behind it.
  EXPECT_EQ(quiet.error().message(), "git diff --no-index --quiet a b failed: ");

  auto not_repo = output_text(dir, {"rev-parse", "HEAD"});
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().stderr_contains("not a git repository"));
  EXPECT_FALSE(not_repo.error().stderr_contains("Not A Git"));
  EXPECT_TRUE(not_repo.error().message().starts_with("git rev-parse HEAD failed: fatal: not a git repository"));
}

TEST(Git, EnvironmentIsFixed) {
  // `${GIT_LITERAL_PATHSPECS-off}` prints "off" only when the variable is unset; one set to an
  // empty value would print nothing and fail the comparison.
  const auto bin = fake_git("echo \"$GIT_TERMINAL_PROMPT $GIT_OPTIONAL_LOCKS $LC_ALL ${GIT_LITERAL_PATHSPECS-off}\"");
  test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  // A caller's own locale must lose to C, since code that searches git's standard error expects
  // untranslated messages.
  test_support::ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(output_text(bin, {"x"}), "0 0 C off");
  GitCommand literal(bin);
  literal.arg("x").literal_pathspecs();
  EXPECT_EQ(output_text(literal), "0 0 C 1");
}

// Started from a hook or with a repository exported, Tarn's git runs still go
// to the folder each names; an index a command names itself still counts.
TEST(Git, ARepositoryNamedInTheEnvironmentIsNotTheFolders) {
  const auto root = test_support::make_temp_dir("places");
  // git prints the top level with symbolic links resolved, so the expected path has to be resolved
  // as well.
  const auto mine = fs::canonical(test_repos::make_repo(root / "mine"));
  const auto other = fs::canonical(test_repos::make_repo(root / "other"));
  test_support::ScopedEnv dir("GIT_DIR", (other / ".git").c_str());
  test_support::ScopedEnv tree("GIT_WORK_TREE", other.c_str());
  test_support::ScopedEnv index("GIT_INDEX_FILE", (other / ".git" / "index").c_str());
  EXPECT_EQ(output_text(mine, {"rev-parse", "--show-toplevel"}), mine.string());
  test_support::write_file(mine / "new.txt", "x\n");
  ASSERT_TRUE(output_text(mine, {"add", "new.txt"}));
  EXPECT_EQ(output_text(mine, {"diff", "--cached", "--name-only"}), "new.txt");
  EXPECT_EQ(output_text(other, {"diff", "--cached", "--name-only"}), "");
  GitCommand own(mine);
  own.args({"ls-files"}).index_file(root / "own-index");
  // The index named here does not exist yet, so git lists nothing; had the setting been ignored,
  // the staged new.txt would show.
  EXPECT_EQ(output_text(own), "");
}

TEST(Git, SignalIsAFailureAndTimeLimitIsATimeOut) {
  // `exec` turns the shell into the sleep, leaving one process to end; any other argument makes
  // the script kill itself, so git ends by a signal instead of an exit status.
  const auto bin = fake_git("if [ \"$1\" = sleep ]; then exec sleep 30; fi; kill -9 $$");
  test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  auto killed = output_text(bin, {"die"});
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().kind, GitError::Kind::Failed);

  GitCommand slow(bin);
  slow.args({"sleep", "now"}).time_limit(150ms);
  auto timed = output_text(slow);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "git sleep now did not finish in time");
}

// A git ended at its time limit while it holds index.lock (here in the
// pre-commit hook) must not leave the lock to block every later command.
TEST(Git, TimedOutGitRemovesItsIndexLock) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("gitlock") / "repo");
  test_repos::identify(repo);
  const auto started = repo.parent_path() / "hook-started";
  const auto hook = repo / ".git" / "hooks" / "pre-commit";
  test_support::write_file(hook, "#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 30\n");
  ::chmod(hook.c_str(), 0755);
  // The timed-out commit leaves this change unrecorded, so the last commit of the test still has
  // something to commit.
  test_support::write_file(repo / "README.md", "changed\n");

  // With -a git writes the index itself, so it holds the lock through the hook.
  GitCommand commit(repo);
  commit.args({"commit", "-a", "-q", "-m", "held"}).time_limit(1s);
  const auto begun = std::chrono::steady_clock::now();
  auto timed = output_text(commit);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, GitError::Kind::TimedOut);
  // Leaves 1.5 s beyond the 1 s limit for ending git and clearing up, far below the hook's 30 s
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2500ms);
  // Without this marker the missing lock would prove nothing, as git might have ended before
  // taking it.
  ASSERT_TRUE(fs::exists(started)) << "git never reached its hook";
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
  fs::remove(hook);
  EXPECT_TRUE(output_text(repo, {"commit", "-a", "-q", "-m", "after"}));
}

TEST(Git, OutputTextTrimsOnlyTrailingLineEndsAndReplacesBadUtf8) {
  const auto bin = fake_git("printf '%b' \"$1\"");
  test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  // `%b` expands the escapes inside the script, and `\0377` is the octal form of byte FF. In the
  // first case trimming removes "\r\n\n" from the end and stops at the space, so the spaces and
  // inner line feeds stay.
  const std::pair<std::string_view, std::string> cases[] = {
      {"  a\\n\\nb  \\r\\n\\n", "  a\n\nb  "},
      {"\\n\\r\\n", ""},
      {"x\\0377y", "x\xEF\xBF\xBDy"},
  };
  for (const auto& [printed, want] : cases) {
    EXPECT_EQ(output_text(bin, {printed}), want) << printed;
  }
  // run_command keeps the raw bytes.
  GitCommand raw(bin);
  raw.arg("x\\0377\\n");
  EXPECT_EQ(run_command(raw), std::string("x\xFF\n"));
}

TEST(Git, StdinIsFedToGit) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("stdin") / "r");
  GitCommand hash(repo);
  hash.args({"hash-object", "--stdin"}).stdin_bytes("hello\n");
  // The object id depends on every input byte, so a lost or added line feed would change it.
  EXPECT_EQ(output_text(hash), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(Git, LiteralPathspecsMatchGlobCharactersLiterally) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("glob") / "r");
  test_support::write_file(repo / "ab", "ab\n");
  GitCommand glob(repo);
  // As a pattern, `a[b]` matches the file "ab"; taken literally it names a file that does not
  // exist, so the second run fails. The dry run stages nothing, so both runs start from the same
  // state.
  glob.args({"add", "--dry-run", "--", "a[b]"});
  EXPECT_EQ(output_text(glob), "add 'ab'");
  GitCommand literal(repo);
  literal.args({"add", "--dry-run", "--", "a[b]"}).literal_pathspecs();
  auto refused = output_text(literal);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().stderr_contains("did not match any files"));
}

}  // namespace
}  // namespace tarn_core::git
