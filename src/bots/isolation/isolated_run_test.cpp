/*
 * Exercises the isolation in two layers. The folder tests call the path, content and mount table
 * checks directly, mostly on temporary folders and handwritten tables, and don't start Bubblewrap.
 * The sandbox tests start the real program and judge it from outside: by what the command printed,
 * its wait status, the files left on the host and the processes still alive. Refusals are compared
 * by their full text, so changing a message in the code means changing it here.
 */
#include "bots/isolation/isolated_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/isolation/folder_checks.hpp"
#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/machine_needs.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// Shared by the cases where something exists at the path but it isn't accepted as the exact
// folder.
constexpr std::string_view kNotExact = "The registered worktree must still be the original, exact directory.";

// A folder with the canonical path the checks insist on.
fs::path work_folder() { return fs::canonical(make_temp_dir("iso")); }

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Folds a run into one string: stdout when the command ran, "refused: " and the reason when it
// didn't. Exit status and stderr are dropped, so a failing command that prints nothing gives "".
// Tests that need those call run_isolated_command themselves.
std::string run_text(const fs::path& folder, std::vector<std::string> argv, const IsolationSetup& setup = {}) {
  auto ran = run_isolated_command(folder, argv, setup);
  if (!ran) return "refused: " + ran.error();
  return ran->stdout_bytes;
}

// Looks through the host's /proc, where processes inside a sandbox are visible too. The match is
// by substring, so the argument must be text that other processes don't carry; the callers use odd
// sleep lengths such as 61.4217 for that.
bool process_with_argument_runs(std::string_view argument) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = test_support::proc_text(entry.path() / "cmdline");
    if (cmdline.find(argument) != std::string::npos) return true;
  }
  return false;
}

TEST(IsolationFolder, OnlyTheExactDirectoryIsAccepted) {
  const fs::path folder = work_folder();
  fs::create_directory(folder / "inner");
  fs::create_directory_symlink(folder, folder.parent_path() / (folder.filename().string() + "-link"));
  write_file(folder / "file", "x");
  // An empty answer means the path is accepted. A trailing slash is tolerated, but a link to the
  // folder and "inner/.." are refused although both lead to the same directory.
  const struct {
    fs::path path;
    std::string_view answer;
  } cases[] = {
      {folder, ""},
      {folder.string() + "/", ""},
      {folder.parent_path() / (folder.filename().string() + "-link"), kNotExact},
      {folder / "inner" / "..", kNotExact},
      {folder / "file", kNotExact},
      {"/", kNotExact},
      {folder / "gone", "The registered worktree no longer exists."},
  };
  for (const auto& c : cases) {
    auto exact = exact_folder(c.path);
    // Success is turned into an empty string, so accepted and refused paths go through one
    // comparison.
    EXPECT_EQ(exact ? std::string() : exact.error(), c.answer) << c.path;
  }
}

TEST(IsolationFolder, ContentsWithSpecialFilesOrOutsideLinksAreRefused) {
  const fs::path outside = work_folder();
  write_file(outside / "secret", "s");
  const fs::path folder = work_folder();
  write_file(folder / "a" / "one", "1");
  // A file with two names passes as long as both lie in the folder.
  ASSERT_EQ(::link((folder / "a" / "one").c_str(), (folder / "two").c_str()), 0);  // both names inside
  fs::create_symlink(outside / "secret", folder / "points-out");                       // links are not followed
  EXPECT_TRUE(check_contents(folder));

  // Now the file has two names and just one is inside: writing to it through the folder would
  // change the file outside.
  ASSERT_EQ(::link((outside / "secret").c_str(), (folder / "a" / "copy").c_str()), 0);
  EXPECT_EQ(check_contents(folder).error(),
            "The worktree contains a hard link to a file outside it; no command was started.");
  // Removed so that the next refusal can come from the pipe alone and not from the hard link.
  fs::remove(folder / "a" / "copy");

  ASSERT_EQ(::mkfifo((folder / "a" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(check_contents(folder).error(), "The worktree contains a special file; no command was started.");
}

TEST(IsolationFolder, OnlyTheTopLevelGitFolderIsLeftOutOfTheCount) {
  const fs::path folder = work_folder();
  // Five files under the top-level .git and one beside it pass with a limit of 1, so .git and its
  // contents cost nothing.
  for (int i = 0; i < 5; ++i) write_file(folder / ".git" / std::to_string(i), "g");
  write_file(folder / "a", "a");
  EXPECT_TRUE(check_contents(folder, 1));
  // A .git deeper down does count: these three entries and "a" make 4, which a limit of 3 refuses
  // and a limit of 4 accepts.
  write_file(folder / "sub" / ".git" / "x", "g");  // sub, sub/.git, sub/.git/x
  EXPECT_EQ(check_contents(folder, 3).error(), "The worktree is too large to validate for isolated commands.");
  EXPECT_TRUE(check_contents(folder, 4));
}

TEST(IsolationFolder, MountPointsAreReadWithTheirEscapesAndAMountInsideIsRefused) {
  // The kernel writes a space, tab, newline and backslash in a mount point as octal: \040, \011,
  // \012 and \134. The table also has a line ending in \r\n and one with too few fields, which
  // must be passed over without spoiling the others.
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/vda rw\n"
      "30 22 0:5 / /srv/my\\040work rw - tmpfs x rw\r\n"
      "31 22 0:6 / /srv/tab\\011and\\012line\\134 rw - tmpfs x rw\n"
      "short line\n";
  EXPECT_EQ(mount_points(mountinfo),
            (std::vector<fs::path>{"/", "/srv/my work", "/srv/tab\tand\nline\\"}));
  EXPECT_TRUE(check_no_inner_mount("/srv/my work", mountinfo));  // the folder may be a mount itself
  // /srv is not a mount itself, but two of the listed mounts lie below it.
  EXPECT_EQ(check_no_inner_mount("/srv", mountinfo).error(),
            "The worktree contains another mount, which cannot enter the sandbox.");
  EXPECT_TRUE(check_no_inner_mount("/srv/my", mountinfo));  // a name that only begins the same
}

TEST(IsolationFolder, ARealTmpfsMountedInsideTheFolderIsRefused) {
  TARN_NEED_PROGRAMS("unshare", "mount");
  const fs::path folder = work_folder();
  fs::create_directory(folder / "inner");
  // The mount table as the kernel writes it, from a namespace with a tmpfs inside the folder.
  auto table = tarn_core::process::run(
      {.program = "unshare",
       .args = {"-rm", "sh", "-c", "mount -t tmpfs scratch \"$1\" && cat /proc/self/mountinfo", "sh",
                (folder / "inner").string()}});
  ASSERT_TRUE(table && table->success()) << (table ? table->stderr_bytes : table.error().message);
  EXPECT_EQ(check_no_inner_mount(folder, table->stdout_bytes).error(),
            "The worktree contains another mount, which cannot enter the sandbox.");
  // The same table is accepted for the mounted folder itself, since nothing is mounted below it.
  EXPECT_TRUE(check_no_inner_mount(folder / "inner", table->stdout_bytes));
}

TEST(IsolationSandbox, TheHostsSystemFoldersAreRecreatedInside) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  auto command = sandbox_args();
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->program, "/usr/bin/bwrap");
  EXPECT_FALSE(command->inherit_env);
  EXPECT_EQ(command->cwd, fs::path("/"));
  const std::vector<std::string>& args = command->args;
  // Without limits there are 33 fixed words: 14 up to "/dev" and 19 from "--tmpfs" to the locale.
  // Adding or removing a fixed argument means changing this number and the offset at the end of
  // the test.
  ASSERT_GE(args.size(), 33u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
            words({"--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent", "--new-session",
                   "--cap-drop", "ALL"}));
  // Worked out from the machine the test runs on, because some hosts have links at these places,
  // others folders, and some lack a few of them.
  std::vector<std::string> expected;
  for (const char* place : {"/bin", "/sbin", "/lib", "/lib32", "/lib64"}) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(place, ec))) {
      expected.insert(expected.end(), {"--symlink", fs::read_symlink(place).string(), place});
    } else if (fs::is_directory(place, ec)) {
      expected.insert(expected.end(), {"--ro-bind", place, place});
    }
  }
  EXPECT_EQ(std::vector<std::string>(args.begin() + 33, args.end()), expected);
}

TEST(IsolationSandbox, ACommandRunsCutOffFromTheHostWithTheFolderAtWork) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  const fs::path folder = work_folder();
  write_file(folder / "in.txt", "from the folder");
  EXPECT_EQ(run_text(folder, words({"printf", "hi"})), "hi");
  // The relative name also proves that the command starts in /work.
  EXPECT_EQ(run_text(folder, words({"cat", "in.txt"})), "from the folder");
  // The whole environment is compared, so a variable leaking in from the host would fail this. PWD
  // isn't among the --setenv words; Bubblewrap sets it for --chdir.
  EXPECT_EQ(run_text(folder, words({"env"})), "PATH=/usr/bin:/bin\nHOME=/tmp/home\nTMPDIR=/tmp\nLANG=C.UTF-8\nPWD=/work\n");
  EXPECT_EQ(run_text(folder, words({"sh", "-c", "echo made > /work/out.txt"})), "");
  // Looked up on the host: what is written under /work lands in the real folder.
  EXPECT_TRUE(fs::exists(folder / "out.txt"));
  // No network: only the loopback device, and down.
  EXPECT_EQ(run_text(folder, words({"grep", "-c", ":", "/proc/net/dev"})), "1\n");

  // A nonzero exit is the command's own result, so it must come back as a value and not as an
  // error.
  auto failed = run_isolated_command(folder, words({"sh", "-c", "exit 3"}));
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(WEXITSTATUS(failed->wait_status), 3);

  // A million bytes are cut to 16,384, yet head still ends with 0: going over the cap neither
  // stops the command nor turns the run into an error.
  auto flood = run_isolated_command(folder, words({"head", "-c", "1000000", "/dev/zero"}));
  ASSERT_TRUE(flood) << flood.error();
  EXPECT_EQ(flood->stdout_bytes.size(), 16'384u);
  EXPECT_EQ(flood->wait_status, 0);

  // An option in place of the executable is refused by the word check, before a sandbox is
  // started.
  EXPECT_EQ(run_text(folder, words({"-c", "x"})),
            "refused: Supply an executable and up to 39 literal arguments without control characters.");
}

TEST(IsolationSandbox, ACommandPastItsLimitIsStoppedWithEverythingItStarted) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  IsolationSetup setup;
  setup.run_limit = std::chrono::seconds(1);
  const fs::path folder = work_folder();
  // One sleep runs in the background and one in the foreground, so stopping just the shell or the
  // command it waits for would leave a process behind.
  EXPECT_EQ(run_text(folder, words({"sh", "-c", "sleep 61.4217 & sleep 61.4217"}), setup),
            "refused: The isolated command reached its time limit and was stopped.");
  // Polled because killed processes may take a moment to disappear from /proc.
  EXPECT_TRUE(test_support::wait_for([] { return !process_with_argument_runs("61.4217"); }));
}

TEST(IsolationSandbox, WithoutBubblewrapOrWithItRefusedNothingRuns) {
  const fs::path folder = work_folder();
  // This part comes before the program check below because it needs no Bubblewrap on the machine.
  IsolationSetup absent;
  absent.sandbox = folder / "no-such-bwrap";
  EXPECT_EQ(probe_isolation(absent).error(), "Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started.");
  EXPECT_EQ(run_text(folder, words({"touch", "/work/ran"}), absent),
            "refused: Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started.");

  // The real Bubblewrap, started where no further user namespace may be made.
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  const fs::path denied = make_temp_dir("denied") / "bwrap";
  // The outer Bubblewrap shows the whole host but forbids further user namespaces, so the inner
  // one, which gets the real arguments, can't make its own and exits with an error. The probe has
  // to turn that status into the refusal text.
  write_file(denied,
             "#!/bin/sh\nexec /usr/bin/bwrap --unshare-user --disable-userns --dev-bind / / -- /usr/bin/bwrap \"$@\"\n");
  fs::permissions(denied, fs::perms::owner_all);
  IsolationSetup refused;
  refused.sandbox = denied;
  EXPECT_EQ(probe_isolation(refused).error(),
            "The operating system refused isolated namespaces. No fallback to host access.");
  EXPECT_EQ(run_text(folder, words({"touch", "/work/ran"}), refused),
            "refused: The operating system refused isolated namespaces. No fallback to host access.");
  // Neither of the two refused runs may have fallen back to running touch, whether inside or on
  // the host.
  EXPECT_FALSE(fs::exists(folder / "ran"));
  // The same machine passes with the plain program, so the refusal above came from the wrapper.
  EXPECT_TRUE(probe_isolation());
}

TEST(IsolationSandbox, WithLimitsTheCommandIsBoundInMemoryFilesAndTmp) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit", "/usr/bin/python3");
  IsolationSetup setup;
  // The cases below sit on both sides of these: 256 MiB of data against 512 and 128, 1 MiB of /tmp
  // against 2 MiB and 512 KiB, and 4 MiB per file against 8 MiB.
  setup.limits = SandboxLimits{.data_bytes = 256ull << 20, .processes = 64, .file_bytes = 4u << 20, .tmp_bytes = 1u << 20};
  const fs::path folder = work_folder();
  const struct {
    std::vector<std::string> argv;
    int exit_code;  // the sandbox passes a signal inside on as 128 + its number
    std::string_view error;
  } cases[] = {
      {words({"python3", "-c", "b = bytearray(512 << 20)"}), 1, "MemoryError"},
      {words({"python3", "-c", "b = bytearray(128 << 20)"}), 0, ""},
      {words({"sh", "-c", "head -c 2097152 /dev/zero > /tmp/big"}), 1, "No space left on device"},
      {words({"sh", "-c", "head -c 524288 /dev/zero > /tmp/big"}), 0, ""},
      {words({"sh", "-c", "head -c 8388608 /dev/zero > /work/big"}), 128 + SIGXFSZ, ""},
  };
  for (const auto& c : cases) {
    auto ran = run_isolated_command(folder, c.argv, setup);
    ASSERT_TRUE(ran) << ran.error();
    // Holds even for the case ended by SIGXFSZ, since the signal hits a process inside while the
    // sandbox program itself exits normally.
    EXPECT_TRUE(WIFEXITED(ran->wait_status)) << c.argv.back();
    EXPECT_EQ(WEXITSTATUS(ran->wait_status), c.exit_code) << c.argv.back() << ": " << ran->stderr_bytes;
    // An empty text is found in any string, so those cases check nothing about stderr.
    EXPECT_NE(ran->stderr_bytes.find(c.error), std::string::npos) << ran->stderr_bytes;
  }
  EXPECT_EQ(fs::file_size(folder / "big"), 4u << 20);  // stopped at its limit

  // The sandbox program is still present, so this reaches the second check in sandbox_args.
  setup.limits->limiter = folder / "no-prlimit";
  EXPECT_EQ(probe_isolation(setup).error(),
            "The resource limiter (" + (folder / "no-prlimit").string() + ") isn't installed; no command was started.");
}

TEST(IsolationSandbox, WithLimitsAUsersCommandCannotForkWithoutEnd) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "/usr/bin/prlimit", "/usr/bin/setpriv");
  TARN_NEED_ROOT();
  // A process count does not bind root, so the sandbox runs as an ordinary user, as on a desktop.
  const fs::path wrapper = make_temp_dir("as-user") / "bwrap";
  write_file(wrapper, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/bwrap \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  std::string open_folder = "/tmp/tarn-limits-XXXXXX";
  ASSERT_NE(::mkdtemp(open_folder.data()), nullptr);
  // The destructor removes the folder even when an ASSERT leaves the test early.
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } removed{open_folder};
  // mkdtemp makes the folder for its owner alone, here root; user 65534 needs read and search
  // rights to enter it.
  fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  IsolationSetup setup;
  setup.sandbox = wrapper;
  setup.limits = SandboxLimits{.processes = 32};
  // Starts that many sleeps in the background and prints "started" last, so the word appears when
  // the loop got through.
  const auto forks = [&](int count) {
    return std::vector<std::string>{
        "sh", "-c", "i=0; while [ $i -lt " + std::to_string(count) + " ]; do sleep 5.3127 & i=$((i+1)); done; echo started"};
  };
  // Eight sleeps and their shell stay below the limit of 32.
  auto few = run_isolated_command(open_folder, forks(8), setup);
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(few->stdout_bytes, "started\n") << few->stderr_bytes;
  // A hundred go past 32: the shell fails to fork and gives up before its echo, which is why
  // stdout is empty.
  auto bomb = run_isolated_command(open_folder, forks(100), setup);
  ASSERT_TRUE(bomb) << bomb.error();
  EXPECT_EQ(bomb->stdout_bytes, "");
  EXPECT_NE(bomb->stderr_bytes.find("fork"), std::string::npos) << bomb->stderr_bytes;
  // Sleeps that did start, in either run, must not outlive their sandbox.
  EXPECT_TRUE(test_support::wait_for([] { return !process_with_argument_runs("5.3127"); }));
}

// A task command isolated in a project's main checkout or in a linked
// worktree leaves its git as it found it: nothing that tells git what to run
// or where its configuration is can be written, missing or not, while a
// commit in the main checkout works; and what stood in while it ran is gone.
TEST(IsolationSandbox, ACommandLeavesTheWorktreesGitAsItWasButCommits) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "git");
  const fs::path main_checkout = work_folder();
  test_repos::git(main_checkout, {"init", "-q", "-b", "main"});
  write_file(main_checkout / "README", "one\n");
  test_repos::git(main_checkout, {"add", "README"});
  test_repos::git(main_checkout, {"commit", "-qm", "one"});
  // A sibling of the main checkout, so its git data lies outside the folder that is mounted at
  // /work.
  const fs::path linked = main_checkout.parent_path() / (main_checkout.filename().string() + "-linked");
  test_repos::git(main_checkout, {"worktree", "add", "-q", "-b", "feature", linked.string()});
  // Each attempt hides its errors and prints a line if it succeeds, so the output lists what got
  // through. The semicolons let the script go on after a failure. The name and email are passed on
  // the command line because the sandbox's home is empty and the repository's config can't be
  // written.
  const std::string plant =
      "for f in .git/config .git/hooks/pre-commit .git/commondir .git/config.worktree .git/info/attributes "
      ".claude/settings.json .mcp.json .vscode/tasks.json; do "
      "(mkdir -p $(dirname $f) && echo planted > $f) 2>/dev/null && echo \"wrote $f\"; done; "
      "mv .git .git-moved 2>/dev/null && echo moved; "
      "git -c user.name=bot -c user.email=b@b commit -q --allow-empty -m two && echo committed";
  // Any "wrote" line or "moved" would show up here; the commit is the one step that may succeed.
  EXPECT_EQ(run_text(main_checkout, words({"sh", "-c", plant.c_str()})), "committed\n");
  // In a linked worktree .git is a file naming the real git folder, so overwriting it would point
  // git at another one. The empty output also shows that the run wasn't refused, as that would
  // print "refused:".
  EXPECT_EQ(run_text(linked, words({"sh", "-c", "echo 'gitdir: /work/own' > .git 2>/dev/null && echo wrote"})), "");
  auto log = tarn_core::process::run({.program = "git", .args = {"-C", main_checkout.string(), "log", "--format=%s"}});
  ASSERT_TRUE(log);
  // Read on the host, newest first: the commit made inside reached the real repository.
  EXPECT_EQ(log->stdout_bytes, "two\none\n");
  for (const char* left : {".git/commondir", ".git/config.worktree", ".git/hooks/pre-commit", ".claude", ".mcp.json",
                           ".vscode", ".git-moved"}) {
    EXPECT_FALSE(fs::exists(main_checkout / left)) << left;
  }
  EXPECT_EQ(read_file(linked / ".git").find("/work/own"), std::string::npos);
}

}  // namespace
}  // namespace tarn::bots::isolation
