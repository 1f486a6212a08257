/*
 * Runs the change operations against real git repositories in temporary folders and compares the
 * results with what git itself reports or with the files left on disk. Most cases start from
 * Remote, a clone with one pushed commit, then shape the index, working tree or origin with git
 * commands and call the function under test. Two helpers put a `git` wrapper first on PATH to see
 * which runs are made, and listed_by_whole_index serves as a slower reference for the line counts.
 * Steps within a test build on each other, since later expectations rely on the commits, staging
 * and fetches before them. The last tests need no git process: they check index bytes written by
 * hand and the JSON reading rules.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/commit_history.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/index_names.hpp"
#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::changes {

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it must stand
// in ChangedFile's own namespace; inside the unnamed one below it would not be found.
void PrintTo(const ChangedFile& file, std::ostream* out) { *out << json::to_json(file); }

namespace {

namespace fs = std::filesystem;
using test_repos::git;
using test_repos::write;
using K = ChangeKind;

// A clone on "main" tracking a local bare origin.
struct Remote {
  // Declared first because the two paths after it are built from it, and members are initialized
  // in declaration order.
  fs::path root = test_support::make_temp_dir("sync");
  fs::path origin = root / "origin.git";
  fs::path repo = root / "work";

  // Leaves main with one commit, "first", holding README.md with "hello\n", already on origin. The
  // upstream is set last, as origin/main must exist by then.
  Remote() {
    test_repos::make_repo(repo);
    test_repos::identify(repo);
    test_repos::add_bare_origin(repo, origin);
    git(repo, {"branch", "--quiet", "--set-upstream-to=origin/main"});
  }

  // Another clone that pushes a commit of its own to main.
  void push_from_elsewhere(const std::string& file) {
    // The folder carries the file name, so calls with different files do not collide. The
    // repository under test learns of the push only when it fetches.
    const fs::path other = root / ("other-" + file);
    git(root, {"clone", "--quiet", origin.string(), other.string()});
    test_repos::identify(other);
    test_repos::commit_file(other, file, "theirs\n");
    git(other, {"push", "--quiet"});
  }
};

std::string read(const fs::path& file) { return test_support::read_file(file); }

// Returns a pointer into `files`, valid while that vector lives unchanged, or nullptr when the
// path is not listed.
const ChangedFile* find(const std::vector<ChangedFile>& files, const std::string& path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

TEST(ChangeList, ReadsKindsAndLineCountsFromRealGit) {
  Remote r;
  test_repos::commit_file(r.repo, "old.txt", "one\ntwo\n");
  // The explicit length keeps the NUL, which a plain literal would cut off at; the NUL makes git
  // treat the file as binary.
  test_repos::commit_file(r.repo, "bin.dat", std::string("a\0b", 3));
  write(r.repo / "README.md", "hello\nmore\nlines\n");              // unstaged modify: +2 -0
  git(r.repo, {"mv", "old.txt", "new.txt"});                         // staged rename
  write(r.repo / "bin.dat", std::string("x\0y\0z", 5));
  git(r.repo, {"add", "bin.dat"});                                   // staged binary
  // Three lines although there are two line feeds: an unterminated last line counts.
  write(r.repo / "three.txt", "a\nb\nc");                            // untracked, no final line feed
  write(r.repo / "empty.txt", "");
  // Large enough that its lines are not counted; the file must still be listed, as the last two
  // expectations check.
  write(r.repo / "big.txt", std::string(300000, 'x'));

  auto changes = read_worktree_changes(r.repo);
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(changes->head, git(r.repo, {"rev-parse", "HEAD"}));
  const auto& files = changes->files;

  const auto* readme = find(files, "README.md");
  ASSERT_TRUE(readme);
  // Comparing the JSON also pins that a side without changes is written as null and not left out.
  EXPECT_EQ(json::to_json(*readme),
            R"({"path":"README.md","originalPath":null,"staged":null,"unstaged":"modified","stagedLines":null,)"
            R"("unstagedLines":{"added":2,"removed":0}})");
  const auto* renamed = find(files, "new.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->original_path, "old.txt");
  EXPECT_EQ(renamed->staged, K::Renamed);
  EXPECT_EQ(renamed->unstaged, std::nullopt);
  // A rename without edits is a known zero, not a missing count.
  EXPECT_EQ(renamed->staged_lines, (LineCounts{0, 0}));
  const auto* bin = find(files, "bin.dat");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->staged, K::Modified);
  // For a binary file numstat prints "-" in place of numbers, so no count exists.
  EXPECT_EQ(bin->staged_lines, std::nullopt);
  EXPECT_EQ(find(files, "three.txt")->unstaged_lines, (LineCounts{3, 0}));
  EXPECT_EQ(find(files, "empty.txt")->unstaged_lines, (LineCounts{0, 0}));
  EXPECT_EQ(find(files, "big.txt")->unstaged, K::Untracked);
  EXPECT_EQ(find(files, "big.txt")->unstaged_lines, std::nullopt);
}

// The first letter is the index side and the second the working tree side, a space meaning
// unchanged. Pairs of an unfinished merge describe no such sides, so they come out as Conflicted
// on the unstaged side alone.
TEST(ChangeList, StatusLetterPairs) {
  struct Case {
    std::string entry;
    std::optional<ChangeKind> staged, unstaged;
  };
  const std::vector<Case> cases = {
      {"UU f", {}, K::Conflicted}, {"AA f", {}, K::Conflicted}, {"DD f", {}, K::Conflicted},
      {"AU f", {}, K::Conflicted}, {"UD f", {}, K::Conflicted}, {" D f", {}, K::Deleted},
      {"AM f", K::Added, K::Modified}, {"?? f", {}, K::Untracked}, {" T f", {}, K::TypeChanged},
  };
  for (const auto& c : cases) {
    // Appends the NUL that ends an entry in -z output; adding the literal "\0" would append
    // nothing.
    const auto files = parse_porcelain(c.entry + std::string(1, '\0'));
    ASSERT_EQ(files.size(), 1u) << c.entry;
    EXPECT_EQ(files[0].path, "f");
    EXPECT_EQ(files[0].staged, c.staged) << c.entry;
    EXPECT_EQ(files[0].unstaged, c.unstaged) << c.entry;
  }
  // The length 11 covers the ten characters of "!! ignored" and the closing NUL. Ignored entries
  // yield no row.
  EXPECT_TRUE(parse_porcelain(std::string("!! ignored\0", 11)).empty());
}

// The change list as the whole index gives it: the v1 status and both
// numstat runs over every file.
std::vector<ChangedFile> listed_by_whole_index(const fs::path& repo) {
  // ASSERT macros need a void function, so this checks with EXPECT and then leaves by hand.
  auto files = git_status_porcelain(repo);
  EXPECT_TRUE(files);
  if (!files) return {};
  const auto counts = [&](bool cached) {
    tarn_core::git::GitCommand command(repo);
    // -M pairs renames, so the counts of a moved file are filed under its new name, the one the
    // status uses as path.
    command.args({"--no-optional-locks", "diff", "--numstat", "-z", "-M"});
    if (cached) command.arg("--cached");
    // A failed diff turns into empty text and so into no counts, which then shows up as a mismatch
    // in the comparing test.
    return parse_numstat(tarn_core::git::lossy_utf8(tarn_core::git::run_command(command).value_or("")));
  };
  const auto staged = counts(true);
  const auto unstaged = counts(false);
  for (auto& file : *files) {
    // Binary and untracked files have no numstat entry and keep their counts at none.
    if (auto it = staged.find(file.path); it != staged.end()) file.staged_lines = it->second;
    if (auto it = unstaged.find(file.path); it != unstaged.end()) file.unstaged_lines = it->second;
  }
  return *files;
}

void run_script(const fs::path& dir, const std::string& script) {
  // With -e the script stops at its first failing command, so a step that is expected to fail has
  // to end in `|| true`.
  tarn_core::process::Command command{.program = "sh", .args = {"-ec", script}, .cwd = dir};
  // Git reads these numbered pairs as configuration. They give the commits an identity, which a
  // repository fresh from `git init` may lack.
  command.env.set = {{"GIT_CONFIG_COUNT", "2"},         {"GIT_CONFIG_KEY_0", "user.name"},
                     {"GIT_CONFIG_VALUE_0", "Tarn Test"}, {"GIT_CONFIG_KEY_1", "user.email"},
                     {"GIT_CONFIG_VALUE_1", "t@example.invalid"}};
  const auto done = tarn_core::process::run(command);
  // The ASSERT leaves this helper only; the calling test goes on.
  ASSERT_TRUE(done && done->success()) << script << "\n" << (done ? done->stderr_bytes : done.error().message);
}

// Each script brings a fresh repository into one awkward state, and list_changes must then agree
// with the reference in order, kinds and counts.
TEST(ChangeList, CountsMatchWhatTheWholeIndexGives) {
  // The doubled backslashes reach the shell as \n and \000. The set includes a name with a space,
  // a binary file and a UTF-8 name, which git would print quoted without -z.
  const std::string base =
      "printf '1\\n2\\n3\\n' > a.txt; printf 'b\\n' > b.txt; printf 'c1\\nc2\\n' > c.txt; printf 's\\n' > 'sp ace.txt';"
      "printf 'x\\000y' > bin.dat; printf 'u\\n' > \xc3\xbc.txt; git add -A; git commit -qm base;";
  struct Case {
    std::string name;
    std::string script;
  };
  // In the first case b.txt differs on both sides: "B" is staged, giving {1, 0}, and "B2" and "B3"
  // follow unstaged, giving {2, 0}. The merge case checks out main by name, so it needs `git init`
  // to start on a branch called main.
  const std::vector<Case> cases = {
      {"edits on both sides", "printf 'A\\n' >> a.txt; printf 'B\\n' >> b.txt; git add b.txt; printf 'B2\\nB3\\n' >> b.txt;"
                              "rm c.txt; printf 'more\\n' >> 'sp ace.txt'; printf 'v\\n' >> \xc3\xbc.txt"},
      {"index moves", "git rm -q c.txt; git mv b.txt moved.txt; printf 'm\\n' >> moved.txt; chmod +x a.txt;"
                      "printf 'y\\000z' > bin.dat"},
      {"merge conflict", "git checkout -qb side; printf '1\\nside\\n3\\n' > a.txt; git commit -qam side;"
                         "git checkout -q main; printf '1\\nmain\\n3\\nmain\\n' > a.txt; git commit -qam main;"
                         "git merge side >/dev/null 2>&1 || true; printf 'later\\n' >> b.txt"},
      {"intent to add and a rename in the tree", "printf 'n1\\nn2\\n' > new.txt; git add -N new.txt; printf 'n3\\n' >> new.txt;"
                                                 "mv c.txt c2.txt; git add -N c2.txt; printf 'i\\n' > ignored.log;"
                                                 "echo '*.log' > .gitignore; git add -N -f ignored.log"},
      {"nested repository moved on", "git init -q sub; git -C sub commit -q --allow-empty -m one; git add sub 2>/dev/null;"
                                     "git commit -qm sub; git -C sub commit -q --allow-empty -m two; printf 'A\\n' >> a.txt"},
      {"edits split over several diffs", "for i in $(seq 1 350); do printf 'x\\n' > m$i; done; git add .; git commit -qm many;"
                                         "for i in $(seq 1 350); do printf 'y\\n' >> m$i; done; rm m7; mv m8 m8.moved;"
                                         "git add -N m8.moved; git add m9; printf 'z\\n' >> m9"},
      {"untracked trees", "mkdir -p deep/er x; printf '1\\n' > deep/er/f; printf '2\\n' > deep/Z.txt; printf 'o' > x/f.o;"
                          "echo '*.o' > .gitignore; printf 'n' > 'a b.txt'; printf 'n' > \xc3\xa4.txt; printf 'n' > B.txt;"
                          "git init -q nested; printf 'n' > nested/inner"},
      {"type change and no-diff attribute", "rm a.txt; ln -s b.txt a.txt; echo 'b.txt -diff' > .git/info/attributes;"
                                            "printf 'bb\\n' >> b.txt"},
  };
  for (const auto& c : cases) {
    const auto repo = test_support::make_temp_dir("counts");
    git(repo, {"init", "--quiet"});
    run_script(repo, base + c.script);
    auto files = list_changes(repo);
    ASSERT_TRUE(files) << c.name;
    auto expected = listed_by_whole_index(repo);
    // Numstat knows nothing of untracked files, so their counts are copied from the result and are
    // not checked here. The bound keeps the indexing valid when the sizes differ, which the
    // comparison below then reports.
    for (std::size_t i = 0; i < std::min(files->size(), expected.size()); ++i) {
      if ((*files)[i].unstaged == K::Untracked) expected[i].unstaged_lines = (*files)[i].unstaged_lines;
    }
    EXPECT_EQ(*files, expected) << c.name;
    // Two empty lists would compare equal, so this makes sure that the script left changes.
    EXPECT_FALSE(files->empty()) << c.name;
  }
}

TEST(ChangeList, ALinkedWorktreeCountsItsOwnFiles) {
  const auto root = test_support::make_temp_dir("linked-counts");
  const auto repo = test_repos::make_repo(root / "repo");
  git(repo, {"worktree", "add", "--quiet", "-b", "task", (root / "task").string()});
  // README.md gains one unstaged line; new.txt is staged with two lines and then gains a third, so
  // its unstaged side is {1, 0} as well.
  run_script(root / "task", "printf 'more\\n' >> README.md; printf 'a\\nb\\n' > new.txt; git add new.txt; printf 'c\\n' >> new.txt");
  auto files = list_changes(root / "task");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, listed_by_whole_index(root / "task"));
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].unstaged_lines, (LineCounts{1, 0}));
  EXPECT_EQ((*files)[1].unstaged_lines, (LineCounts{1, 0}));
  // The fallback holds one default record, so a failed listing is not empty and fails the
  // expectation instead of passing as a repository without changes.
  EXPECT_TRUE(list_changes(repo).value_or(std::vector<ChangedFile>{{}}).empty());
}

// A second listing may reuse counts from the first, which must save git runs and still notice
// edits.
TEST(ChangeList, KeptCountsServeSettledFilesAndNeverHideAChange) {
  const auto root = test_support::make_temp_dir("kept-counts");
  const auto repo = test_repos::make_repo(root / "repo");
  run_script(repo, "printf '1\\n2\\n3\\n' > a.txt; printf 'b\\n' > b.txt; git add .; git commit -qm two;"
                   "printf 'A\\n' >> a.txt; printf 'B\\n' >> b.txt; git add b.txt; rm README.md");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the files settle
  const auto log = root / "git.log";
  const auto bin = root / "bin";
  // Logs the arguments and hands over to git by absolute path; calling plain `git` would find this
  // wrapper again.
  test_support::write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  const auto runs = [&] {
    // Reading and then removing the log makes each call return just the runs since the one before.
    const auto text = read(log);
    fs::remove(log);
    return text;
  };

  std::optional<std::vector<ChangedFile>> first;
  {
    // Limited to this block, so the reference below runs without the wrapper.
    test_support::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    first = list_changes(repo).value_or(std::vector<ChangedFile>{});
    // Drops the runs of the first listing, which had to count; what follows concerns the second
    // one.
    runs();
    EXPECT_EQ(list_changes(repo).value_or(std::vector<ChangedFile>{}), *first);
    // The status alone, after the listing of the filters it switches off.
    EXPECT_EQ(runs(),
              "config --null --name-only --get-regexp ^filter\\..*\\.(clean|smudge|process|required)$\n"
              "--no-optional-locks -c core.hooksPath=/dev/null status --ignore-submodules=dirty --porcelain=v2 -z "
              "--untracked-files=all\n");
  }
  EXPECT_EQ(*first, listed_by_whole_index(repo));
  ASSERT_EQ(first->size(), 3u);
  // Index 1 is a.txt: README.md, deleted, sorts before it and b.txt after it.
  EXPECT_EQ((*first)[1].unstaged_lines, (LineCounts{1, 0}));

  // The same size and modification time, other lines: the change time tells.
  run_script(repo, "old=$(stat -c %.9Y a.txt); printf 'X\\n2\\n3\\nB\\n' > a.txt; touch -d @$old a.txt;"
                   "printf 'C\\n' >> b.txt; git add b.txt");
  // Lets the rewritten files age past a second again before they are listed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto changed = list_changes(repo);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, listed_by_whole_index(repo));
  // Against the index text 1, 2, 3 the new X, 2, 3, B replaces the first line and adds one: two
  // added, one removed. A stale count would still say {1, 0}.
  EXPECT_EQ((*changed)[1].unstaged_lines, (LineCounts{2, 1}));
  // The index now holds b, B, C against HEAD's b.
  EXPECT_EQ((*changed)[2].staged_lines, (LineCounts{2, 0}));
}

TEST(ChangeList, AnUnbornBranchCountsItsStagedAndWorkingSides) {
  const auto repo = test_support::make_temp_dir("unborn-counts");
  git(repo, {"init", "--quiet"});
  run_script(repo, "printf '1\\n2\\n' > a.txt; git add a.txt; printf '3\\n' >> a.txt; printf 'u\\n' > b.txt");
  auto files = list_changes(repo);
  ASSERT_TRUE(files);
  auto expected = listed_by_whole_index(repo);
  // b.txt is untracked, so the reference has no count for it and the expected single line is
  // entered by hand.
  expected[1].unstaged_lines = LineCounts{1, 0};
  EXPECT_EQ(*files, expected);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].staged_lines, (LineCounts{2, 0}));
  EXPECT_EQ((*files)[0].unstaged_lines, (LineCounts{1, 0}));
}

TEST(ChangeList, UnbornBranchListsFilesWithoutHead) {
  const auto repo = test_support::make_temp_dir("unborn");
  git(repo, {"init", "--quiet"});
  write(repo / "a.txt", "a\n");
  auto changes = read_worktree_changes(repo);
  ASSERT_TRUE(changes) << changes.error().message();
  // No commit exists, so HEAD names none, and that must not fail the whole read.
  EXPECT_EQ(changes->head, std::nullopt);
  ASSERT_EQ(changes->files.size(), 1u);
  EXPECT_EQ(changes->files[0].unstaged, K::Untracked);
}

TEST(Staging, PathsAreCheckedFirstAndMatchedLiterally) {
  Remote r;
  // A legal file name that is also a pattern: read as one, it would match ab.txt too and stage
  // both.
  write(r.repo / "a*.txt", "star\n");
  write(r.repo / "ab.txt", "plain\n");
  ASSERT_TRUE(stage_path(r.repo, "a*.txt"));
  auto files = list_changes(r.repo);
  EXPECT_EQ(find(*files, "a*.txt")->staged, K::Added);
  EXPECT_EQ(find(*files, "ab.txt")->unstaged, K::Untracked);

  // The valid path comes first in each call, so staging path by path would already have staged
  // ab.txt when the bad one is met. "./a" is refused too, though it stays inside, since its
  // components are not plain.
  for (const auto* bad : {"../x", "/etc/passwd", "./a", "a\\b", "d/../../x"}) {
    auto refused = stage_paths(r.repo, {"ab.txt", bad});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, ChangeError::Kind::Path) << bad;
    EXPECT_EQ(refused.error().file.kind, files::FileError::Kind::InvalidPath) << bad;
  }
  // The temporary list lives to the end of the full expression, so the pointer from find may be
  // used here but not kept.
  EXPECT_EQ(find(*list_changes(r.repo), "ab.txt")->staged, std::nullopt);

  fs::create_symlink(r.root, r.repo / "out");  // leads out of the worktree
  EXPECT_EQ(stage_path(r.repo, "out/origin.git/HEAD").error().message(),
            "out/origin.git/HEAD points outside the worktree");

  // The rename is staged under two names, and both must leave the index. README.md is then back in
  // the index but missing on disk, hence Deleted, and READ.md is on disk but unknown to the index,
  // hence Untracked.
  git(r.repo, {"mv", "README.md", "READ.md"});
  ASSERT_TRUE(unstage_path(r.repo, "READ.md", std::string("README.md")));
  files = list_changes(r.repo);
  EXPECT_EQ(find(*files, "README.md")->unstaged, K::Deleted);
  EXPECT_EQ(find(*files, "READ.md")->unstaged, K::Untracked);
  // An empty list is a success.
  EXPECT_TRUE(stage_paths(r.repo, {}));
}

// A `git` first on PATH that logs each `git clean` run's path count.
fs::path logging_git(const fs::path& log) {
  const auto bin = test_support::make_temp_dir("wrapgit");
  std::string real = "/usr/bin/git";
  // Subtracts the four arguments before the paths, so the log shows the number of paths. The count
  // and the check of the first argument both depend on how discard_paths builds its `git clean`
  // call.
  test_support::write_file(bin / "git", "#!/bin/sh\n"
                                        "if [ \"$1\" = clean ]; then echo \"clean $(($# - 4))\" >> '" +
                                            log.string() + "'; fi\nexec " + real + " \"$@\"\n");
  ::chmod((bin / "git").c_str(), 0755);
  return bin;
}

TEST(Discard, UntrackedFilesGoInBatchesOfAHundred) {
  Remote r;
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i) {
    paths.push_back("new/f" + std::to_string(i) + ".txt");
    write(r.repo / paths.back(), "x\n");
  }
  const auto log = r.root / "clean.log";
  const auto bin = logging_git(log);
  test_support::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  auto done = discard_paths(r.repo, paths);
  ASSERT_TRUE(done) << done.error().message();
  // 250 paths make two full batches and a rest of 50.
  EXPECT_EQ(read(log), "clean 100\nclean 100\nclean 50\n");
  EXPECT_FALSE(fs::exists(r.repo / "new/f0.txt"));
  EXPECT_TRUE(fs::exists(r.repo / "new"));  // folders stay
}

TEST(Discard, RestoresTrackedFilesAndRefusesConflictsWholesale) {
  Remote r;
  write(r.repo / "README.md", "changed\n");
  write(r.repo / "x*", "star\n");
  write(r.repo / "xy", "keep\n");
  // Covers a tracked file, an untracked one with a pattern for a name, and a path that git does
  // not report, which is passed over without failing the call.
  ASSERT_TRUE(discard_paths(r.repo, {"README.md", "x*", "not-changed.txt"}));
  EXPECT_EQ(read(r.repo / "README.md"), "hello\n");
  EXPECT_FALSE(fs::exists(r.repo / "x*"));
  EXPECT_TRUE(fs::exists(r.repo / "xy"));  // the pattern was not expanded

  // A merge conflict on c.txt, with another modified file before it.
  test_repos::commit_file(r.repo, "c.txt", "base\n");
  git(r.repo, {"checkout", "--quiet", "-b", "side"});
  test_repos::commit_file(r.repo, "c.txt", "side\n");
  git(r.repo, {"checkout", "--quiet", "main"});
  test_repos::commit_file(r.repo, "c.txt", "main\n");
  git::GitCommand merge(r.repo);
  merge.args({"merge", "side"});
  // Both branches changed c.txt, so the merge is meant to fail and leaves the path conflicted.
  ASSERT_FALSE(git::run_command(merge));
  write(r.repo / "README.md", "mine\n");
  // README.md alone could be discarded and comes first; it must keep "mine" because the conflict
  // is found before anything is touched.
  auto refused = discard_paths(r.repo, {"README.md", "c.txt"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ChangeError::Kind::Refused);
  EXPECT_EQ(refused.error().message(), "a file with a merge conflict cannot be discarded; resolve it first");
  EXPECT_EQ(read(r.repo / "README.md"), "mine\n");
}

// Bringing a file back makes git delete what stands in its way: a folder in
// its place with all it holds, a link where its folder was. That goes only
// when it is being discarded too; a repository inside is never deleted.
TEST(Discard, NeverDeletesWhatStandsInTheWayUnlessItIsDiscardedToo) {
  Remote r;
  for (const char* file : {"utils.py", "lib.py", "blank.py", "cached.py", "docs/a.md"}) test_repos::commit_file(r.repo, file, "old\n");
  // Keeps mod.pyc, written below, out of git's status, so choosing the listed rows cannot cover
  // it.
  test_repos::write(r.repo / ".gitignore", "*.pyc\n");
  // An agent turned utils.py into a package, and lib.py into a clone of a library.
  fs::remove(r.repo / "utils.py");
  write(r.repo / "utils.py/__init__.py", "new\n");
  write(r.repo / "utils.py/helpers.py", "new\n");
  fs::remove(r.repo / "lib.py");
  test_repos::make_repo(r.repo / "lib.py");
  fs::remove(r.repo / "blank.py");
  // An empty folder holds nothing to lose and may be replaced.
  fs::create_directory(r.repo / "blank.py");
  fs::remove(r.repo / "cached.py");
  write(r.repo / "cached.py/mod.py", "new\n");
  // An ignored file: even with mod.py chosen, restoring cached.py would delete this one unasked.
  write(r.repo / "cached.py/mod.pyc", "built\n");
  // With docs now a link to the moved folder, docs/a.md still opens, but bringing the file back
  // means removing the link.
  fs::rename(r.repo / "docs", r.repo / "other");
  fs::create_directory_symlink("other", r.repo / "docs");

  write(r.repo / "README.md", "mine\n");
  const auto refused = [&](const std::vector<std::string>& paths) {
    auto done = discard_paths(r.repo, paths);
    EXPECT_FALSE(done) << paths.front();
    // Empty text stands for a discard that went through, so it cannot equal one of the expected
    // messages.
    return done ? std::string() : done.error().message();
  };
  EXPECT_EQ(refused({"utils.py"}), "utils.py is now a folder with other files in it: discarding it would delete them too");
  // helpers.py is not chosen, so one unchosen file in the folder is enough to refuse, README.md
  // included.
  EXPECT_EQ(refused({"README.md", "utils.py", "utils.py/__init__.py"}),
            "utils.py is now a folder with other files in it: discarding it would delete them too");
  // Choosing the nested repository's own row, with its trailing slash, does not lift the refusal.
  EXPECT_EQ(refused({"lib.py", "lib.py/"}), "lib.py is now a folder with other files in it: discarding it would delete them too");
  EXPECT_EQ(refused({"cached.py", "cached.py/mod.py"}),
            "cached.py is now a folder with other files in it: discarding it would delete them too");
  EXPECT_EQ(refused({"docs/a.md"}), "docs now stands where the folder of docs/a.md was: discarding docs/a.md would delete it too");
  EXPECT_EQ(read(r.repo / "README.md"), "mine\n");  // nothing was discarded
  EXPECT_EQ(read(r.repo / "utils.py/helpers.py"), "new\n");
  // The nested repository kept its history as well as its files.
  EXPECT_EQ(git(r.repo / "lib.py", {"log", "--format=%s"}), "first");
  EXPECT_TRUE(fs::is_symlink(r.repo / "docs"));

  // Chosen with everything in its way, or with nothing there, it goes back.
  ASSERT_TRUE(discard_paths(r.repo, {"utils.py", "utils.py/__init__.py", "utils.py/helpers.py", "blank.py",
                                     "docs/a.md", "docs"}));
  EXPECT_EQ(read(r.repo / "utils.py"), "old\n");
  EXPECT_EQ(read(r.repo / "blank.py"), "old\n");
  EXPECT_EQ(read(r.repo / "docs/a.md"), "old\n");
  EXPECT_FALSE(fs::is_symlink(r.repo / "docs"));
  EXPECT_EQ(read(r.repo / "other/a.md"), "old\n");  // what the link led to stays
}

TEST(Discard, ASubmoduleFolderIsNoFolderInTheWay) {
  Remote r;
  test_repos::make_repo(r.repo / "vendor");
  // Writes a submodule entry (mode 160000, a commit name in place of a file) straight into the
  // index, so vendor is tracked without a .gitmodules file.
  git(r.repo, {"update-index", "--add", "--cacheinfo", "160000," + git(r.repo / "vendor", {"rev-parse", "HEAD"}) + ",vendor"});
  git(r.repo, {"commit", "--quiet", "-m", "add vendor"});
  write(r.repo / "vendor/README.md", "work in the submodule\n");
  // The folder is where git expects one, so the discard succeeds, and it leaves the edit inside
  // alone.
  auto done = discard_paths(r.repo, {"vendor"});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(read(r.repo / "vendor/README.md"), "work in the submodule\n");
}

// A user whose git recurses into submodules: discarding a row and pulling
// move the superproject's files only, never the submodule's own work.
TEST(Discard, TheUsersSubmoduleRecursionLeavesASubmodulesWorkAlone) {
  // Turns on recursion as a user might. The second setting lets git clone submodules from local
  // paths, which the setup and the recursive clone below rely on.
  const test_repos::UserGitConfig user("[submodule]\n\trecurse = true\n[protocol \"file\"]\n\tallow = always\n");
  Remote r;
  const fs::path lib = test_repos::add_submodule(r.repo, "lib");
  // The clone made further down must already contain the submodule.
  git(r.repo, {"push", "--quiet"});
  write(lib / "lib.txt", "work in the submodule\n");

  for (const auto& rows : std::vector<std::vector<std::string>>{{"README.md"}, {"lib"}, {"lib", "README.md"}}) {
    write(r.repo / "README.md", "mine\n");
    auto done = discard_paths(r.repo, rows);
    ASSERT_TRUE(done) << done.error().message();
    // The last element of each set tells whether README.md was chosen: with {"lib"} alone its edit
    // must survive.
    EXPECT_EQ(read(r.repo / "README.md"), rows.back() == "README.md" ? "hello\n" : "mine\n") << rows.front();
    EXPECT_EQ(read(lib / "lib.txt"), "work in the submodule\n") << rows.front();
  }

  // Upstream moves the submodule to a commit that changes the same file:
  // the pull takes the branch along and leaves the submodule where it was.
  const fs::path other = r.root / "other";
  git(r.root, {"clone", "--quiet", "--recurse-submodules", r.origin.string(), other.string()});
  test_repos::commit_file(other / "lib", "lib.txt", "theirs\n");
  // Gives the submodule's new commit a branch in the submodule's own origin, so that it can be
  // obtained from there.
  git(other / "lib", {"push", "--quiet", "origin", "HEAD:refs/heads/newer"});
  git(other, {"commit", "--quiet", "-am", "newer lib"});
  // Switches the user's recursion off for this push, which is to send the superproject's commit
  // and nothing else.
  git(other, {"-c", "submodule.recurse=false", "push", "--quiet"});
  write(lib / "lib.txt", "work in the submodule\n");
  // Recorded before the pull, to show afterwards that the submodule's HEAD did not follow the
  // branch.
  const std::string lib_head = git(lib, {"rev-parse", "HEAD"});
  ASSERT_TRUE(fetch_remote(r.repo));
  auto pulled = pull_branch(r.repo, PullKind::FastForward);
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_EQ(git(r.repo, {"log", "-1", "--format=%s"}), "newer lib");
  EXPECT_EQ(git(lib, {"rev-parse", "HEAD"}), lib_head);
  EXPECT_EQ(read(lib / "lib.txt"), "work in the submodule\n");
}

// A .gitmodules that git refuses (a command to run on update, which git takes
// from the person's own configuration only) leaves the project's files
// listed, staged and committed: nothing Tarn does reads it.
TEST(ChangeList, AGitmodulesThatGitRefusesLeavesTheFilesListed) {
  Remote r;
  test_repos::add_submodule(r.repo, "lib");
  const fs::path ran = r.root / "ran";
  // If git acted on this setting, the touch would create `ran`, whose absence is checked at the
  // end.
  write(r.repo / ".gitmodules",
        "[submodule \"lib\"]\n\tpath = lib\n\turl = ./lib\n\tupdate = !touch '" + ran.string() + "'\n");
  write(r.repo / "README.md", "changed\n");
  auto files = list_changes(r.repo);
  ASSERT_TRUE(files) << files.error().message();
  std::vector<std::string> paths;
  for (const ChangedFile& file : *files) paths.push_back(file.path);
  // The submodule is unchanged and gets no row.
  EXPECT_EQ(paths, (std::vector<std::string>{".gitmodules", "README.md"}));
  ASSERT_TRUE(stage_paths(r.repo, paths));
  auto committed = commit_changes(r.repo, "update", "", AmendMode::None);
  EXPECT_TRUE(committed) << committed.error().message();
  // Listing, staging and committing went through without running the command.
  EXPECT_FALSE(fs::exists(ran));
}

TEST(BranchSync, AmendingAPushedCommitReadsAsRewritten) {
  Remote r;
  auto sync = read_branch_sync(r.repo);
  ASSERT_TRUE(sync) << sync.error().message();
  EXPECT_EQ(json::to_json(*sync),
            R"({"branch":"main","upstream":"origin/main","ahead":0,"behind":0,"remote":"origin","rewritten":false,)"
            R"("upstreamCommit":")" + git(r.repo, {"rev-parse", "origin/main"}) + R"("})");

  // The amended commit is new to the remote and the one it replaces is still there, hence ahead 1
  // and behind 1.
  ASSERT_TRUE(commit_changes(r.repo, "first, reworded", "", AmendMode::AmendPushed));
  sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->ahead, 1u);
  EXPECT_EQ(sync->behind, 1u);
  EXPECT_TRUE(sync->rewritten);
  EXPECT_FALSE(push_branch(r.repo));  // a plain push is refused by git
  // The lease has to be a commit hash; a ref name could have moved since the user saw it.
  EXPECT_EQ(force_push_branch(r.repo, "origin/main").error().message(), "that is not a commit hash");
  ASSERT_TRUE(force_push_branch(r.repo, *sync->upstream_commit));
  sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->ahead, 0u);
  EXPECT_EQ(sync->behind, 0u);
  EXPECT_EQ(git(r.origin, {"log", "-1", "--format=%s", "main"}), "first, reworded");

  // A rebase this branch finished rewrites its pushed commit too.
  test_repos::commit_file(r.repo, "mine.txt", "mine\n");
  ASSERT_TRUE(push_branch(r.repo));
  // side starts one commit back, so the rebase below puts the pushed "mine" on top of the side
  // commit under a new name.
  git(r.repo, {"checkout", "--quiet", "-b", "side", "HEAD~1"});
  test_repos::commit_file(r.repo, "side.txt", "side\n");
  git(r.repo, {"checkout", "--quiet", "main"});
  git(r.repo, {"rebase", "--quiet", "side"});
  sync = read_branch_sync(r.repo);
  // The side commit and the rewritten "mine" are ahead; the old "mine", still on the remote, is
  // the one behind.
  EXPECT_EQ(sync->ahead, 2u);
  EXPECT_EQ(sync->behind, 1u);
  EXPECT_TRUE(sync->rewritten);
}

TEST(BranchSync, AForcePushLeasedOnTheUpstreamLastReadKeepsANewerCommit) {
  Remote r;
  ASSERT_TRUE(commit_changes(r.repo, "first, reworded", "", AmendMode::AmendPushed));
  // Keeps the state the user was shown; its upstream_commit is the lease used after the remote has
  // moved.
  const auto seen = read_branch_sync(r.repo);
  ASSERT_TRUE(seen && seen->rewritten && seen->upstream_commit);
  // A colleague pushes, and a background fetch brings the commit in before
  // the user confirms the force push offered for what was read.
  r.push_from_elsewhere("theirs.txt");
  // After this fetch the local origin/main equals the remote, so a lease taken from it would let
  // the push through. The hash from the earlier read does not.
  ASSERT_TRUE(fetch_remote(r.repo));
  auto refused = force_push_branch(r.repo, *seen->upstream_commit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the remote branch moved since it was last read, so it was not replaced");
  EXPECT_EQ(git(r.origin, {"log", "-1", "--format=%s", "main"}), "add theirs.txt");
  // The upstream now holds a commit that this branch never had, so a force push is no longer
  // offered.
  EXPECT_FALSE(read_branch_sync(r.repo)->rewritten);
}

TEST(BranchSync, SomeoneElsesCommitIsNotRewrittenAndPullsIn) {
  Remote r;
  r.push_from_elsewhere("theirs.txt");
  test_repos::commit_file(r.repo, "mine.txt", "mine\n");
  ASSERT_TRUE(fetch_remote(r.repo));
  auto sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->ahead, 1u);
  EXPECT_EQ(sync->behind, 1u);
  // The counts equal those after an amend, but the commit behind is someone else's.
  EXPECT_FALSE(sync->rewritten);
  // Both sides have a commit of their own, so there is nothing to fast-forward.
  EXPECT_FALSE(pull_branch(r.repo, PullKind::FastForward));
  ASSERT_TRUE(pull_branch(r.repo, PullKind::Rebase));
  ASSERT_TRUE(push_branch(r.repo));
  sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->ahead, 0u);
  EXPECT_EQ(sync->behind, 0u);
  EXPECT_TRUE(fs::exists(r.repo / "theirs.txt"));
}

TEST(BranchSync, FailedRebasePullIsAborted) {
  Remote r;
  r.push_from_elsewhere("same.txt");
  // Both sides add the same file with different text, which makes the rebase stop on a conflict.
  test_repos::commit_file(r.repo, "same.txt", "mine\n");
  ASSERT_TRUE(fetch_remote(r.repo));
  auto pulled = pull_branch(r.repo, PullKind::Rebase);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind, ChangeError::Kind::Refused);
  EXPECT_EQ(pulled.error().message(),
            "your commits conflict with the remote's, so the pull was undone and the branch is as it was");
  // Git keeps an unfinished rebase in this folder, so its absence shows that the abort went
  // through.
  EXPECT_FALSE(fs::exists(r.repo / ".git/rebase-merge"));
  EXPECT_EQ(read(r.repo / "same.txt"), "mine\n");

  // The rebase checked out the colleague's commit on HEAD, but this branch
  // never had it: no force push is offered and the commit stays.
  auto sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->ahead, 1u);
  EXPECT_EQ(sync->behind, 1u);
  EXPECT_FALSE(sync->rewritten);
  EXPECT_EQ(git(r.origin, {"log", "-1", "--format=%s", "main"}), "add same.txt");
}

// A program that leaves a line in `log` when git runs it.
fs::path marking_program(const fs::path& file, const fs::path& log) {
  // Ends with a failure as well, but it is the log file that tells whether the program was run.
  test_support::write_file(file, "#!/bin/sh\necho ran >> '" + log.string() + "'\nexit 1\n");
  ::chmod(file.c_str(), 0755);
  return file;
}

TEST(BranchSync, BranchAndRemoteNamesThatLookLikeOptionsStayNames) {
  Remote r;
  // A colleague's branch and tag that this clone never fetched.
  const fs::path other = r.root / "colleague";
  git(r.root, {"clone", "--quiet", r.origin.string(), other.string()});
  git(other, {"branch", "colleague"});
  git(other, {"tag", "v1"});
  git(other, {"push", "--quiet", "origin", "colleague", "v1"});
  // for-each-ref sorts by name, so the whole list can be compared as one text.
  const auto remote_refs = [&] { return git(r.origin, {"for-each-ref", "--format=%(refname)"}); };

  // Publishing the branch "--mirror" publishes that branch, not a mirror that
  // deletes every other branch and tag.
  git(r.repo, {"update-ref", "refs/heads/--mirror", "HEAD"});
  git(r.repo, {"symbolic-ref", "HEAD", "refs/heads/--mirror"});
  auto pushed = push_branch(r.repo);
  ASSERT_TRUE(pushed) << pushed.error().message();
  // Taken as an option, --mirror would have removed the colleague's branch and tag, which exist on
  // the remote but not in this clone.
  EXPECT_EQ(remote_refs(), "refs/heads/--mirror\nrefs/heads/colleague\nrefs/heads/main\nrefs/tags/v1");
  EXPECT_EQ(read_branch_sync(r.repo)->upstream, "origin/--mirror");

  // A branch and a remote named like the options that name a program: git
  // never runs it.
  const fs::path ran = r.root / "ran";
  const fs::path program = marking_program(r.root / "program", ran);
  const std::string receive = "--receive-pack=" + program.string();
  git(r.repo, {"update-ref", "refs/heads/" + receive, "HEAD"});
  git(r.repo, {"symbolic-ref", "HEAD", "refs/heads/" + receive});
  pushed = push_branch(r.repo);
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_NE(remote_refs().find("refs/heads/" + receive), std::string::npos);

  const std::string upload = "--upload-pack=" + program.string();
  git(r.repo, {"checkout", "--quiet", "main"});
  // The remote now bears the name of an option, so fetching, pulling and the base diff all have to
  // pass it to git as a name.
  test_repos::rename_origin_by_hand(r.repo, upload);
  test_repos::commit_file(other, "news.txt", "news\n");
  git(other, {"push", "--quiet", "origin", "main"});
  auto fetched = fetch_remote(r.repo);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(git(r.repo, {"rev-parse", "refs/remotes/" + upload + "/main"}), git(other, {"rev-parse", "HEAD"}));
  EXPECT_TRUE(pull_branch(r.repo, PullKind::FastForward));
  EXPECT_TRUE(fs::exists(r.repo / "news.txt"));
  auto diff = read_file_diff(r.repo, "news.txt", std::nullopt, diff_source::Base{});
  ASSERT_TRUE(diff) << diff.error().message();
  EXPECT_EQ(diff->modified, "news\n");
  // Covers every step above, from the push to the base diff.
  EXPECT_FALSE(fs::exists(ran));
}

TEST(BranchSync, PublishGoneUpstreamDetachedAndUnborn) {
  Remote r;
  git(r.repo, {"checkout", "--quiet", "-b", "topic"});
  auto sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->branch, "topic");
  EXPECT_EQ(sync->upstream, std::nullopt);
  // A push without an upstream publishes the branch and sets one, as the next read shows.
  ASSERT_TRUE(push_branch(r.repo));  // publishes
  EXPECT_EQ(read_branch_sync(r.repo)->upstream, "origin/topic");

  git(r.origin, {"branch", "-D", "topic"});
  ASSERT_TRUE(fetch_remote(r.repo));
  // Removes the tracking ref of the deleted branch; the configured upstream stays behind and is
  // what the next read meets.
  git(r.repo, {"fetch", "--quiet", "--prune"});
  sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->upstream, "origin/topic");  // gone, still configured
  EXPECT_EQ(sync->upstream_commit, std::nullopt);
  EXPECT_EQ(sync->ahead, 0u);
  EXPECT_EQ(sync->behind, 0u);

  git(r.repo, {"checkout", "--quiet", "--detach"});
  sync = read_branch_sync(r.repo);
  EXPECT_EQ(sync->branch, std::nullopt);
  EXPECT_EQ(push_branch(r.repo).error().message(), "the branch is detached");
  // Forty hexadecimal digits pass the hash check, so the refusal comes from the detached HEAD.
  EXPECT_EQ(force_push_branch(r.repo, std::string(40, 'a')).error().message(), "the branch is detached");
  EXPECT_EQ(pull_branch(r.repo, PullKind::FastForward).error().message(), "the branch has no upstream to pull from");
  // Fetching needs a remote but no branch.
  EXPECT_TRUE(fetch_remote(r.repo));

  const auto unborn = test_support::make_temp_dir("unborn");
  git(unborn, {"init", "--quiet"});
  // Added before origin, to show that origin is preferred whatever the order. Neither address has
  // to exist, since reading the state does not contact a remote.
  git(unborn, {"remote", "add", "upstream", "/nowhere/u"});
  git(unborn, {"remote", "add", "origin", "/nowhere/o"});
  sync = read_branch_sync(unborn);
  ASSERT_TRUE(sync) << sync.error().message();
  EXPECT_EQ(json::to_json(*sync),
            R"({"branch":"main","upstream":null,"ahead":0,"behind":0,"remote":"origin","rewritten":false,)"
            R"("upstreamCommit":null})");
  git(unborn, {"remote", "remove", "origin"});
  // Without an origin the other remote is taken.
  EXPECT_EQ(read_branch_sync(unborn)->remote, "upstream");
  // The folder is no repository, so the failure is git's own.
  EXPECT_EQ(push_branch(test_support::make_temp_dir("noremote")).error().kind, ChangeError::Kind::Git);
}

TEST(Commit, MessageRules) {
  const std::string s200(200, 's');
  struct Case {
    std::string summary, description, result;
  };
  // `result` holds either the assembled message or the error text. The limits are 200 characters
  // for the summary and 10000 for the description, tried at the limit and one above. The summary
  // with é has 201 bytes but 200 characters and passes.
  const std::vector<Case> cases = {
      {"  Fix  ", "\n\nBody\n\n", "Fix\n\nBody\n"},
      {"Fix", "", "Fix\n"},
      {s200, std::string(10000, 'd'), s200 + "\n\n" + std::string(10000, 'd') + "\n"},
      {"   ", "", "the commit needs a summary"},
      {"a\nb", "", "the summary must be one line"},
      {s200 + "s", "", "the summary is too long"},
      {"é" + std::string(199, 'x'), "", "é" + std::string(199, 'x') + "\n"},  // characters, not bytes
      {"Fix", std::string(10001, 'd'), "the description is too long"},
      {"Fix", std::string("a\0b", 3), "the message contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto message = check_commit_message(c.summary, c.description);
    EXPECT_EQ(message ? *message : message.error().message(), c.result) << c.summary.substr(0, 10);
  }
}

TEST(Commit, CommitsStagedAndGuardsAmends) {
  Remote r;
  auto empty = commit_changes(r.repo, "Nothing", "", AmendMode::None);
  EXPECT_EQ(empty.error().message(), "nothing is staged to commit");
  // Checked before the lack of staged changes matters: HEAD is on origin, so a plain Amend is
  // refused.
  EXPECT_EQ(commit_changes(r.repo, "Reword", "", AmendMode::Amend).error().message(),
            "the last commit is already on the remote; amending it needs a force push");

  write(r.repo / "n.txt", "n\n");
  ASSERT_TRUE(stage_path(r.repo, "n.txt"));
  // The spaces around the summary are trimmed before the commit is made.
  ASSERT_TRUE(commit_changes(r.repo, " Add n ", "Why.", AmendMode::None));
  EXPECT_EQ(git(r.repo, {"log", "-1", "--format=%B"}), "Add n\n\nWhy.");
  ASSERT_TRUE(commit_changes(r.repo, "Add n file", "", AmendMode::Amend));  // not pushed yet: allowed
  EXPECT_EQ(*last_commit_message(r.repo), (LastCommitMessage{"Add n file", ""}));

  const auto unborn = test_support::make_temp_dir("unborn");
  git(unborn, {"init", "--quiet"});
  EXPECT_EQ(commit_changes(unborn, "x", "", AmendMode::Amend).error().message(), "there is no commit to amend yet");
  // Amending has a message of its own for an unborn branch; reading the last message passes on
  // git's failure.
  EXPECT_EQ(last_commit_message(unborn).error().kind, ChangeError::Kind::Git);
}

// A new worktree's branch points at its base's commit until it has commits
// of its own: amending would rewrite the base's history there, whatever the
// upstream says.
TEST(Commit, AmendRefusesACommitAnotherBranchHolds) {
  Remote r;
  const fs::path tree = r.root / "feat";
  // With --no-track the branch has no upstream, so asking whether the commit is pushed there could
  // not stop the amend.
  git(r.repo, {"worktree", "add", "--quiet", "--no-track", "-b", "feat", tree.string(), "main"});
  const std::string base = git(r.repo, {"rev-parse", "main"});
  write(tree / "staged.txt", "mine\n");
  git(tree, {"add", "staged.txt"});
  // AmendPushed allows replacing a pushed commit, not one that another branch holds.
  for (const auto mode : {AmendMode::Amend, AmendMode::AmendPushed}) {
    auto refused = commit_changes(tree, "Reword", "", mode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ChangeError::Kind::Refused);
    EXPECT_EQ(refused.error().message(),
              "the last commit also belongs to main, not only to this branch; make a new commit instead of amending it");
  }
  EXPECT_EQ(git(tree, {"rev-parse", "HEAD"}), base);
  // The refusal leaves the index as it was, so the user can still commit the staged file.
  EXPECT_EQ(git(tree, {"diff", "--cached", "--name-only"}), "staged.txt");

  // Its own commit it may amend; the base is untouched.
  ASSERT_TRUE(commit_changes(tree, "Mine", "", AmendMode::None));
  ASSERT_TRUE(commit_changes(tree, "Mine, reworded", "", AmendMode::Amend));
  // The amend replaced the branch's own commit and kept its parent.
  EXPECT_EQ(git(tree, {"rev-parse", "HEAD~1"}), base);
  EXPECT_EQ(git(r.repo, {"rev-parse", "main"}), base);

  // Held by a remote branch only, with no upstream of its own.
  Remote other;
  git(other.repo, {"checkout", "--quiet", "--no-track", "-b", "topic", "origin/main"});
  // With the local main gone, origin/main is the one other branch left that holds the commit.
  git(other.repo, {"branch", "--quiet", "-D", "main"});
  EXPECT_EQ(commit_changes(other.repo, "Reword", "", AmendMode::Amend).error().message(),
            "the last commit also belongs to origin/main, not only to this branch; make a new commit instead of amending it");
}

TEST(History, PushedMarksFilesAndLimits) {
  Remote r;
  test_repos::commit_file(r.repo, "a.txt", "1\n2\n");
  git(r.repo, {"mv", "a.txt", "b.txt"});
  write(r.repo / "img.bin", std::string("\0\1\2", 3));
  git(r.repo, {"add", "img.bin"});
  // The control character in the subject and the space in the author's name must come back
  // unaltered when the log output is taken apart.
  git(r.repo, {"-c", "user.name=A B", "commit", "--quiet", "-m", std::string("move\x1fit")});

  auto commits = list_commits(r.repo, 10);
  ASSERT_TRUE(commits) << commits.error().message();
  ASSERT_EQ(commits->size(), 3u);
  EXPECT_EQ((*commits)[0].subject, "move\x1fit");
  EXPECT_EQ((*commits)[0].author, "A B");
  EXPECT_FALSE((*commits)[0].pushed);
  EXPECT_FALSE((*commits)[1].pushed);
  // This is the commit that Remote pushed; the two above it exist locally.
  EXPECT_TRUE((*commits)[2].pushed);
  // A limit of 0 still gives one commit.
  EXPECT_EQ(list_commits(r.repo, 0)->size(), 1u);

  // The abbreviated hash from the list is accepted.
  auto files = list_commit_files(r.repo, (*commits)[0].short_hash);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  // The moved file counts as 0 and 0, while the binary one has null for lines.
  EXPECT_EQ(json::to_json(*files),
            R"([{"path":"b.txt","originalPath":"a.txt","kind":"renamed","lines":{"added":0,"removed":0}},)"
            R"({"path":"img.bin","originalPath":null,"kind":"added","lines":null}])");
  auto root_files = list_commit_files(r.repo, (*commits)[2].hash);
  // A root commit has no parent, so its files read as added.
  EXPECT_EQ((*root_files)[0].kind, K::Added);

  ASSERT_TRUE(push_branch(r.repo));
  commits = list_commits(r.repo, 10);
  for (const auto& c : *commits) EXPECT_TRUE(c.pushed) << c.subject;

  // Too short with 3 characters, too long with 41, and long enough but with a "g" that is no
  // hexadecimal digit.
  for (const auto* bad : {"abc", "0123456789012345678901234567890123456789a", "abcdefg"}) {
    EXPECT_EQ(list_commit_files(r.repo, bad).error().message(), "that is not a commit hash") << bad;
  }
  const auto unborn = test_support::make_temp_dir("unborn");
  git(unborn, {"init", "--quiet"});
  // No commits yet is an empty history, not a failure.
  EXPECT_TRUE(list_commits(unborn, 5)->empty());
  git(unborn, {"checkout", "--quiet", "--orphan", "x"});
  EXPECT_TRUE(list_commits(unborn, 5)->empty());
}

TEST(FileDiff, TheBaseOfARemoteAddedAndFetchedIsItsDefaultBranch) {
  const fs::path root = test_support::make_temp_dir("diff-base");
  const fs::path repo = test_repos::make_repo(root / "work");
  test_repos::identify(repo);
  test_repos::commit_file(repo, "m.txt", "old\n");
  // Adding the remote by hand, unlike cloning, need not record which branch is its default.
  git(root, {"clone", "--quiet", "--bare", repo.string(), (root / "origin.git").string()});
  git(repo, {"remote", "add", "origin", (root / "origin.git").string()});
  git(repo, {"fetch", "--quiet", "origin"});
  // Guards the setup: with origin/HEAD present the test would pass without exercising the lookup
  // it is meant for.
  ASSERT_FALSE(git::read_text(repo, {"symbolic-ref", "refs/remotes/origin/HEAD"})) << "a clone would have one";
  git(repo, {"checkout", "--quiet", "-b", "topic"});
  test_repos::commit_file(repo, "m.txt", "on the topic\n");
  write(repo / "m.txt", "working\n");

  auto diff = read_file_diff(repo, "m.txt", std::nullopt, diff_source::Base{});
  ASSERT_TRUE(diff) << diff.error().message();
  // The text from main, not the topic's own commit, which would be the answer if HEAD served as
  // base.
  EXPECT_EQ(diff->original, "old\n");
  EXPECT_EQ(diff->modified, "working\n");
}

TEST(FileDiff, SidesForEachSource) {
  Remote r;
  test_repos::commit_file(r.repo, "m.txt", "old\n");
  test_repos::commit_file(r.repo, "gone.txt", "bye\n");
  const auto hash = git(r.repo, {"rev-parse", "HEAD"});
  write(r.repo / "m.txt", "staged\n");
  git(r.repo, {"add", "m.txt"});
  // m.txt now has three texts, "old" in HEAD, "staged" in the index and "working" on disk, so a
  // swapped side shows in the result.
  write(r.repo / "m.txt", "working\n");
  write(r.repo / "new.txt", "fresh\n");
  git(r.repo, {"add", "new.txt"});
  fs::remove(r.repo / "gone.txt");
  git(r.repo, {"mv", "README.md", "READ.md"});
  const auto root_hash = git(r.repo, {"rev-list", "--max-parents=0", "HEAD"});

  using O = std::optional<std::string>;
  struct Case {
    std::string path;
    O original_path;
    DiffSource source;
    O original, modified;
  };
  // Read as path, old name, source and the two expected sides, {} being a side that does not
  // exist. m.txt has no original for Base because it was committed after the last push, so
  // origin/main lacks it.
  const std::vector<Case> cases = {
      {"m.txt", {}, diff_source::Head{}, "old\n", "working\n"},
      {"m.txt", {}, diff_source::Staged{}, "old\n", "staged\n"},
      {"m.txt", {}, diff_source::Unstaged{}, "staged\n", "working\n"},
      {"new.txt", {}, diff_source::Staged{}, {}, "fresh\n"},
      {"new.txt", {}, diff_source::Head{}, {}, "fresh\n"},
      {"gone.txt", {}, diff_source::Unstaged{}, "bye\n", {}},
      {"READ.md", "README.md", diff_source::Staged{}, "hello\n", "hello\n"},
      {"gone.txt", {}, diff_source::Commit{hash}, {}, "bye\n"},
      {"README.md", {}, diff_source::Commit{root_hash}, {}, "hello\n"},
      {"m.txt", {}, diff_source::Base{}, {}, "working\n"},
  };
  // Twice: the second time the stored sides come from the texts the first kept.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      auto diff = read_file_diff(r.repo, c.path, c.original_path, c.source);
      ASSERT_TRUE(diff) << c.path << ": " << diff.error().message();
      EXPECT_EQ(diff->original, c.original) << c.path << " " << c.source.index() << " pass " << pass;
      EXPECT_EQ(diff->modified, c.modified) << c.path << " " << c.source.index() << " pass " << pass;
    }
  }
  EXPECT_EQ(read_file_diff(r.repo, "m.txt", {}, diff_source::Commit{"abcdefg"}).error().message(),
            "that is not a commit hash");
  std::string upper = hash;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash in capitals is accepted.
  EXPECT_TRUE(read_file_diff(r.repo, "m.txt", {}, diff_source::Commit{upper}));

  // Each side's limits give the editor's own file errors, so both views say the same.
  const auto failure = [&](std::string_view path, DiffSource source) {
    auto diff = read_file_diff(r.repo, path, {}, source);
    return diff ? std::string("no failure") : diff.error().message();
  };
  write(r.repo / "m.txt", std::string("te\0xt", 5));
  EXPECT_EQ(failure("m.txt", diff_source::Head{}), "m.txt is not a text file Tarn can edit");
  // The NUL sits at offset 9000, past the 8000 bytes searched on disk, so the file opens. Once
  // staged, the same content is refused further down.
  write(r.repo / "late.txt", std::string(9000, 'x') + std::string("\0", 1));
  EXPECT_TRUE(read_file_diff(r.repo, "late.txt", {}, diff_source::Head{})) << "the working tree looks for NUL in 8000 bytes";
  // The first three bytes of a four-byte UTF-8 sequence, cut short. The literal is split because
  // "def" would otherwise be read as more digits of the \x98 escape.
  write(r.repo / "cut.txt", "abc\xF0\x9F\x98" "def\n");
  EXPECT_EQ(failure("cut.txt", diff_source::Head{}), "cut.txt is not a text file Tarn can edit");
  // 3 MiB is 3145728 bytes, above the limit of 2097152. The limit holds for the file on disk and
  // for the staged copy.
  write(r.repo / "big.txt", std::string(3u << 20, 'x'));
  EXPECT_EQ(failure("big.txt", diff_source::Head{}), "big.txt is larger than the 2097152 bytes Tarn opens as text");
  git(r.repo, {"add", "big.txt", "late.txt"});
  EXPECT_EQ(failure("big.txt", diff_source::Staged{}), "big.txt is larger than the 2097152 bytes Tarn opens as text");
  EXPECT_EQ(failure("late.txt", diff_source::Staged{}), "late.txt is not a text file Tarn can edit");
  fs::create_directory(r.repo / "folder");
  EXPECT_EQ(read_file_diff(r.repo, "folder", {}, diff_source::Head{}).error().file.kind, files::FileError::Kind::NotAFile);
  EXPECT_EQ(read_file_diff(r.repo, "../x", {}, diff_source::Head{}).error().file.kind,
            files::FileError::Kind::InvalidPath);
}

// A side read again after the index or HEAD moved is the newly stored one,
// never the text an earlier read kept.
TEST(FileDiff, ASideReadAgainFollowsTheIndexAndHead) {
  Remote r;
  test_repos::commit_file(r.repo, "m.txt", "one\n");
  // Joins both sides as "original|modified", with "(none)" for a side that does not exist.
  const auto sides = [&](DiffSource source) {
    auto diff = read_file_diff(r.repo, "m.txt", {}, source);
    return diff ? diff->original.value_or("(none)") + "|" + diff->modified.value_or("(none)") : diff.error().message();
  };
  write(r.repo / "m.txt", "two\n");
  EXPECT_EQ(sides(diff_source::Unstaged{}), "one\n|two\n");
  git(r.repo, {"add", "m.txt"});
  write(r.repo / "m.txt", "three\n");
  EXPECT_EQ(sides(diff_source::Unstaged{}), "two\n|three\n");
  EXPECT_EQ(sides(diff_source::Staged{}), "one\n|two\n");
  git(r.repo, {"commit", "-q", "-m", "two"});
  // After the commit HEAD and the index hold the same text; an original kept from the earlier
  // Staged read would still say "one".
  EXPECT_EQ(sides(diff_source::Staged{}), "two\n|two\n");
  EXPECT_EQ(sides(diff_source::Head{}), "two\n|three\n");
  git(r.repo, {"reset", "-q", "--hard", "HEAD~1"});
  // The hard reset moved HEAD, the index and the file back together.
  EXPECT_EQ(sides(diff_source::Head{}), "one\n|one\n");
  git(r.repo, {"rm", "-q", "--cached", "m.txt"});
  // The path left the index while the file stayed, so there is no original.
  EXPECT_EQ(sides(diff_source::Unstaged{}), "(none)|one\n");

  // A folder in HEAD where a file now stands: no file before.
  test_repos::commit_file(r.repo, "d/inner.txt", "in\n");
  fs::remove_all(r.repo / "d");
  write(r.repo / "d", "now a file\n");
  // HEAD has d as a folder, which must read as a missing original and not as an error.
  auto diff = read_file_diff(r.repo, "d", {}, diff_source::Head{});
  ASSERT_TRUE(diff) << diff.error().message();
  EXPECT_EQ(diff->original, std::nullopt);
  EXPECT_EQ(diff->modified, "now a file\n");
}

// The index side's name is kept while the index stands: every way git writes
// the index is followed, in the main worktree and in a linked one (whose index
// lies in the repository's folder).
TEST(FileDiff, TheIndexSideFollowsEveryWriteOfTheIndex) {
  Remote r;
  const fs::path linked = r.root / "linked";
  test_repos::commit_file(r.repo, "m.txt", "one\n");
  // The new worktree checks out the same commit, so both rounds of the loop start from "one" in
  // the index.
  git(r.repo, {"worktree", "add", "-q", linked.string()});
  write(r.root / "other.txt", "other\n");
  for (const fs::path& w : {r.repo, linked}) {
    SCOPED_TRACE(w.string());
    const auto stamp = read_index_stamp(w);
    ASSERT_TRUE(stamp);
    // A linked worktree's index lies under .git/worktrees in the main repository; looking in its
    // own folder would find none.
    EXPECT_EQ(fs::path(stamp->file).parent_path(), w == linked ? r.repo / ".git" / "worktrees" / "linked" : w / ".git");
    const auto index_side = [&] {
      auto diff = read_file_diff(w, "m.txt", {}, diff_source::Unstaged{});
      return diff ? diff->original.value_or("(none)") : diff.error().message();
    };
    // Stores the text as an object and returns its name without writing the index.
    const std::string other = git(w, {"hash-object", "-w", (r.root / "other.txt").string()});
    write(w / "m.txt", "two\n");
    EXPECT_EQ(index_side(), "one\n");
    git(w, {"add", "m.txt"});
    EXPECT_EQ(index_side(), "two\n");
    // Changes the index entry while the file on disk stays "two", so watching the file would miss
    // it.
    git(w, {"update-index", "--cacheinfo", "100644," + other + ",m.txt"});
    EXPECT_EQ(index_side(), "other\n");
    // Reloads the index from HEAD, where m.txt is still "one".
    git(w, {"read-tree", "HEAD"});
    EXPECT_EQ(index_side(), "one\n");
    git(w, {"rm", "-q", "--cached", "m.txt"});
    EXPECT_EQ(index_side(), "(none)");
    git(w, {"reset", "-q"});
    EXPECT_EQ(index_side(), "one\n");
  }
}

// An index written without its checksum (newer git's `index.skipHash`, zeros
// in its place) is never taken for the same index again.
TEST(FileDiff, AnIndexWithoutItsChecksumHasNoStamp) {
  const fs::path w = test_support::make_temp_dir("stamp");
  // The explicit length keeps the NULs: four bytes of signature, four of version and four of entry
  // count.
  const std::string header("DIRC\0\0\0\2\0\0\0\0", 12);  // version 2, no entries
  // 32 zero bytes are enough to cover a checksum of either length, 20 for SHA-1 or 32 for SHA-256.
  write(w / ".git" / "index", header + std::string(32, '\0'));
  EXPECT_FALSE(read_index_stamp(w));
  // One byte other than zero is enough for a stamp, so the checksum is taken as written and not
  // compared with the content.
  write(w / ".git" / "index", header + std::string(31, '\0') + "x");
  EXPECT_TRUE(read_index_stamp(w));
}

TEST(ChangeRecords, ReadingFollowsTheWireRules) {
  auto minimal = json::from_json<ChangedFile>(R"({"path":"a"})");
  // The keys stand in another order and include an unknown "x", which is skipped.
  auto nulls = json::from_json<ChangedFile>(
      R"({"unstagedLines":null,"path":"a","originalPath":null,"staged":null,"unstaged":null,"stagedLines":null,"x":[1]})");
  ASSERT_TRUE(minimal && nulls);
  EXPECT_EQ(*minimal, *nulls);
  // Among these are a kind in the wrong spelling, a missing path, a missing count, and counts that
  // are negative, fractional or 4294967296, one more than 32 bits hold.
  for (const auto* bad : {R"({"path":"a","unstaged":"Modified"})", R"({"path":"a","unstaged":"type_changed"})",
                          R"({"path":1})", R"({"unstaged":"modified"})", R"({"path":"a","stagedLines":{"added":1}})",
                          R"({"path":"a","stagedLines":{"added":4294967296,"removed":0}})",
                          R"({"path":"a","stagedLines":{"added":1.5,"removed":0}})",
                          R"({"path":"a","stagedLines":{"added":-1,"removed":0}})"}) {
    EXPECT_FALSE(json::from_json<ChangedFile>(bad)) << bad;
  }
  // The largest 32-bit count is still accepted.
  EXPECT_EQ(json::from_json<ChangedFile>(R"({"path":"a","stagedLines":{"added":4294967295,"removed":0}})")
                ->staged_lines->added,
            4294967295u);
  // `rewritten` is missing here; with it the same object reads, as the next line shows.
  EXPECT_FALSE(json::from_json<BranchSync>(R"({"ahead":1,"behind":0})"));
  EXPECT_EQ(json::from_json<BranchSync>(R"({"ahead":1,"behind":0,"rewritten":false})")->branch, std::nullopt);
  EXPECT_FALSE(json::from_json<CommitEntry>(
      R"({"hash":"h","shortHash":"h","subject":"s","author":"a","timestamp":1,"pushed":"yes"})"));
  EXPECT_EQ(json::to_json(FileDiff{}), R"({"original":null,"modified":null})");
  auto source = json::from_json<DiffSource>(R"({"kind":"commit","hash":"abc1234"})");
  ASSERT_TRUE(source);
  EXPECT_EQ(std::get<diff_source::Commit>(*source).hash, "abc1234");
  EXPECT_FALSE(json::from_json<DiffSource>(R"({"kind":"commit"})"));
  // A tag outside the five names is refused.
  EXPECT_FALSE(json::from_json<DiffSource>(R"({"kind":"index"})"));
  // The smallest 64-bit value is written as a subtraction because its digits without the sign do
  // not fit a long long.
  EXPECT_EQ(json::to_json(TurnChanges{-9223372036854775807LL - 1, 9223372036854775807LL, true, false, {}}),
            R"({"startedAt":-9223372036854775808,"endedAt":9223372036854775807,"shared":true,"truncated":false,"files":[]})");
  // Fails because `truncated` is missing.
  EXPECT_FALSE(json::from_json<TurnChanges>(R"({"startedAt":1,"endedAt":2,"shared":false,"files":[]})"));
}

}  // namespace
}  // namespace tarn_core::changes
