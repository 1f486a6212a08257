/*
 * Tests the separate parts of a trigger check without running a whole one: reading a commit's tree
 * listing, clipping and recording a run's output, the JSON form of the records, and finding the
 * registered checkout. Most tests are tables of input and expected answer, where a refusal is
 * compared by its exact text. Only the exit code test starts real processes, to get genuine wait
 * statuses.
 */
#include "bots/checks/commit_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/checks/check_outcome.hpp"
#include "bots/checks/registered_checkout.hpp"
#include "bots/model/check_records.hpp"
#include "core/json_record.hpp"
#include "core/process.hpp"

namespace tarn::bots::trigger_checks {
namespace {

const std::string kBlob(40, 'a');
constexpr std::string_view kUnsafe = "The commit contains an unsafe path; no test ran.";
constexpr std::string_view kInvalid = "The commit has an invalid tree entry.";
constexpr std::string_view kNotRegular = "Trigger checks do not materialize symlinks, submodules or special files.";

// Makes one listing record: mode, type, id and size parted by spaces, then a tab, the path and a
// closing zero byte. The defaults describe an ordinary file, so a case names only the field it
// spoils.
std::string entry(std::string_view path, std::string_view size = "5", std::string_view mode = "100644",
                  std::string_view type = "blob", std::string_view id = kBlob) {
  return std::string(mode) + " " + std::string(type) + " " + std::string(id) + " " + std::string(size) + "\t" +
         std::string(path) + '\0';
}

// An empty string means the listing was accepted.
std::string answer(std::string_view listing, const TreeLimits& limits = {}) {
  auto files = check_commit_tree(listing, 40, limits);
  return files ? "" : files.error();
}

TEST(CommitTree, RegularFilesBecomeTheListInGitsOrder) {
  // Sizes may be padded with spaces or carry a plus sign: "      7" is read as 7 and "+0" as 0.
  // Mode 100755 sets the executable flag.
  const std::string listing = entry("run.sh", "12", "100755") + entry("src/a b.txt", "      7") +
                              "100644 blob " + kBlob + "  +0\tempty" + '\0';
  auto files = check_commit_tree(listing, 40);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<TreeFile>{{"run.sh", kBlob, 12, true}, {"src/a b.txt", kBlob, 7, false},
                                           {"empty", kBlob, 0, false}}));
  EXPECT_TRUE(check_commit_tree("", 40)->empty());  // a commit without files
}

TEST(CommitTree, EntriesThatAreNotSafeRegularFilesAreRefused) {
  // The first case drops the closing zero byte, which counts as a cut-off listing and not as a bad
  // entry. An id of 64 digits is refused because `answer` asks for 40. A lone "+" has no digits
  // and fails, although "+0" is accepted elsewhere, and 18446744073709551616 is 2^64, one more
  // than 64 unsigned bits hold. Names that merely begin with ".git" pass; only a whole path part
  // equal to it, in any letter case, is refused.
  const struct {
    std::string listing;
    std::string_view answer;
  } cases[] = {
      {entry("a").substr(0, entry("a").size() - 1), "The commit tree is incomplete."},
      {std::string("no tab here") + '\0', kInvalid},
      {std::string(1, '\0'), kInvalid},
      {"100644 blob " + kBlob + "\ta" + '\0', kInvalid},  // three fields
      {entry("a", "5", "100644", "blob", std::string(39, 'a')), kInvalid},
      {entry("a", "5", "100644", "blob", std::string(40, 'A')), kInvalid},
      {entry("a", "5", "100644", "blob", std::string(64, 'a')), kInvalid},
      {entry("link", "5", "120000"), kNotRegular},
      {entry("sub", "-", "160000", "commit"), kNotRegular},
      {entry("a", "5", "100664"), kNotRegular},
      {entry("a", "-"), kInvalid},
      {entry("a", "+"), kInvalid},
      {entry("a", "-5"), kInvalid},
      {entry("a", "5k"), kInvalid},
      {entry("a", "18446744073709551616"), kInvalid},
      {entry("bad\xff"), "Trigger checks require UTF-8 source paths."},
      {entry("a/.GIT/config"), kUnsafe},
      {entry(".git"), kUnsafe},
      {entry("sub/.Git"), kUnsafe},
      {entry("./a"), kUnsafe},
      {entry("a/../b"), kUnsafe},
      {entry(".."), kUnsafe},
      {entry("a//b"), kUnsafe},
      {entry("/a"), kUnsafe},
      {entry("a/"), kUnsafe},
      {entry("a\\b"), kUnsafe},
      {entry("a\tb"), kUnsafe},
      {entry("a\x7f"), kUnsafe},
      {entry("a\xc2\x85"), kUnsafe},  // U+0085
      {entry(".gitignore") + entry(".github/ci") + entry("a/.git-x") + entry("x/.gitx"), ""},
      // The first bad entry refuses the whole commit, wherever it is.
      {entry("fine") + entry("link", "5", "120000") + entry("also-fine"), kNotRegular},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.listing), c.answer) << c.listing;
}

TEST(CommitTree, CountAndSizeLimitsIncludeTheirBound) {
  std::string listing;
  // 25,000 files of one byte each reach the count limit while staying far below the size limits,
  // so one more file can fail only on the count.
  for (int i = 0; i < 25'000; ++i) listing += entry("f" + std::to_string(i), "1");
  EXPECT_EQ(answer(listing), "");
  EXPECT_EQ(answer(listing + entry("one-more", "1")), "The commit has too many files for a trigger check.");

  // 64 << 20 is 67,108,864 bytes, the largest size accepted for a single file.
  const std::string most = std::to_string(64ull << 20);
  EXPECT_EQ(answer(entry("a", most)), "");
  EXPECT_EQ(answer(entry("a", std::to_string((64ull << 20) + 1))), "A file is too large for the disposable checkout.");
  // Four files of the largest size add up to 268,435,456 bytes, exactly the limit for the whole
  // commit; the fifth file below adds a single byte and is refused.
  EXPECT_EQ(answer(entry("a", most) + entry("b", most) + entry("c", most) + entry("d", most)), "");
  EXPECT_EQ(answer(entry("a", most) + entry("b", most) + entry("c", most) + entry("d", most) + entry("e", "1")),
            "The commit is too large for the disposable checkout.");
}

TEST(CheckOutput, TextIsValidUtf8AndCutBeforeACharacterThatWouldNotFit) {
  // In the fourth case 16,382 letters and a three-byte character make 16,385 bytes. The limit
  // falls on the character's last byte, so the cut goes back two bytes to 16,382 and the character
  // is dropped whole. In the last case one invalid byte becomes the three bytes of U+FFFD.
  const struct {
    std::string bytes;
    std::string kept;
  } cases[] = {
      {std::string(20'000, 'x'), std::string(16'384, 'x')},
      {std::string(16'384, 'x'), std::string(16'384, 'x')},
      {std::string(16'383, 'x') + "\xc3\xa9" + "tail", std::string(16'383, 'x')},
      {std::string(16'382, 'x') + "\xe2\x82\xac", std::string(16'382, 'x')},
      {"ok \xff end", "ok \xef\xbf\xbd end"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_output(c.bytes), c.kept) << c.bytes.size();
}

TEST(CheckOutput, ARunEndedByASignalHasNoExitCode) {
  // The shell sends the signal to itself, so the wait status is a real one and not a number made
  // up for the test.
  auto killed = tarn_core::process::run({.program = "/bin/sh", .args = {"-c", "kill -TERM $$"}});
  ASSERT_TRUE(killed) << killed.error().message;
  const CheckRun run = check_run_from("abc", {.stdout_bytes = "", .stderr_bytes = "", .wait_status = killed->wait_status});
  EXPECT_EQ(run.exitCode, std::nullopt);
  EXPECT_FALSE(run.passed);
  auto failed = tarn_core::process::run({.program = "/bin/sh", .args = {"-c", "exit 4"}});
  ASSERT_TRUE(failed) << failed.error().message;
  // The wait status is an encoded value and not 4 itself; the exit code has to be taken out of it.
  EXPECT_EQ(check_run_from("abc", {.stdout_bytes = "", .stderr_bytes = "", .wait_status = failed->wait_status}).exitCode, 4);
}

TEST(CheckRecords, TheProfileTakesItsThreeMembersOnlyAndTheRunWritesItsMembersInOrder) {
  // The members stand in another order than in the record, so they must be matched by name.
  auto profile = tarn_core::json::from_json<CheckProfile>(
      R"({"argv": ["/bin/sh", "run.sh"], "worktree": "/src/app", "projectId": "p1"})");
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(*profile, (CheckProfile{"p1", "/src/app", {"/bin/sh", "run.sh"}}));
  // In turn: an unknown extra member, a missing one, a number where text belongs, and text where a
  // list belongs.
  for (const char* text : {R"({"projectId": "p1", "worktree": "/w", "argv": [], "shell": true})",
                           R"({"projectId": "p1", "worktree": "/w"})", R"({"projectId": 1, "worktree": "/w", "argv": []})",
                           R"({"projectId": "p1", "worktree": "/w", "argv": "make"})"}) {
    EXPECT_FALSE(tarn_core::json::from_json<CheckProfile>(text)) << text;
  }
  // A missing exit code is written as null and not left out, so a reader finds the same five
  // members either way.
  EXPECT_EQ(tarn_core::json::to_json(CheckRun{"abc", false, std::nullopt, "out", "err"}),
            R"({"sha":"abc","passed":false,"exitCode":null,"stdout":"out","stderr":"err"})");
  EXPECT_EQ(tarn_core::json::to_json(CheckRun{"abc", true, 0, "", ""}),
            R"({"sha":"abc","passed":true,"exitCode":0,"stdout":"","stderr":""})");
}

TEST(RegisteredCheckout, ExactlyOneLiveCheckoutWithThatPathAndHostMatches) {
  // `main` and `remote` share a path and differ by host, while `gone` and `fix` share a path and
  // differ in being prunable. A prunable checkout does not count, so `gone` beside `fix` still
  // leaves one match, whereas `fix` listed twice leaves two and is refused.
  const ProjectCheckout main{.path = "/src/app", .is_main = true};
  const ProjectCheckout gone{.path = "/src/app-fix", .prunable = true};
  const ProjectCheckout fix{.path = "/src/app-fix"};
  const ProjectCheckout remote{.path = "/src/app", .is_main = true, .host_id = "h1"};
  const std::string none =
      "This project/host/worktree does not resolve to exactly one registered checkout. Use bot_list_workspaces and "
      "select an exact worktree key; no fallback was used.";
  // No path selects the main checkout on that host. Paths are compared as they are written, so
  // "/src/app/" does not match "/src/app".
  const struct {
    std::vector<ProjectCheckout> checkouts;
    std::optional<std::string_view> path;
    std::string_view host;
    std::string answer;  // the matched path, or the refusal
  } cases[] = {
      {{main, gone, fix}, "/src/app-fix", "local", "/src/app-fix"},
      {{gone}, "/src/app-fix", "local", none},
      {{main, fix, fix}, "/src/app-fix", "local", none},
      {{main, remote}, std::nullopt, "local", "/src/app"},
      {{main, remote}, "/src/app", "h1", "/src/app"},
      {{remote}, "/src/app", "local", none},
      {{main}, "/src/app/", "local", none},
  };
  for (const auto& c : cases) {
    auto found = resolve_registered_checkout(c.checkouts, c.path, c.host);
    EXPECT_EQ(found ? found->path : found.error(), c.answer) << c.path.value_or("(main)") << " on " << c.host;
    // The local fixtures have no host id, so the id is compared only for a named host.
    if (found && c.host != "local") {
      EXPECT_EQ(found->host_id, std::optional<std::string>(c.host));
    }
  }
}

}  // namespace
}  // namespace tarn::bots::trigger_checks
