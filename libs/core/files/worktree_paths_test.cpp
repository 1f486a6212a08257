// Worktree paths and the explorer's create, rename and delete on a real
// folder with links inside and outside it, also on a kernel without openat2.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "core/files/file_content.hpp"
#include "core/files/file_operations.hpp"
#include "core/files/worktree_open.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/rename_no_replace.hpp"
#include "core/test_repos.hpp"
#include "support/older_kernel.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::files {
namespace {

using test_repos::write;
using K = FileError::Kind;

// A worktree "w" beside two folders it must not reach, with links of each kind between them. The
// members are initialised in declaration order, so root has to stay first: w and outside are built
// from it.
struct Tree {
  fs::path root;
  fs::path w = root / "w";
  fs::path outside = root / "outside";
  explicit Tree(const std::string& prefix = "paths") : root(test_support::make_temp_dir(prefix)) {
    write(w / "a" / "b.txt", "b");
    write(w / "top.txt", "top");
    write(outside / "secret.txt", "no");
    fs::create_directories(w / ".git");
    fs::create_symlink(outside, w / "out");
    fs::create_symlink(w / "a" / "b.txt", w / "link.txt");
    fs::create_directories(root / "wx");  // a sibling whose name begins with the worktree's
    fs::create_symlink(root / "wx", w / "sib");
    // Relative link targets start at the folder that holds the link, so this one, in "a", means
    // w/top.txt.
    fs::create_symlink("../top.txt", w / "a" / "up.txt");
    // Leads from "a" back to the worktree's own root, so a path can pass through it any number of
    // times and still be inside.
    fs::create_symlink("..", w / "a" / "parent");
    fs::create_symlink("../w/top.txt", w / "climb.txt");  // out through the root's name and back in
    fs::create_symlink("../outside/secret.txt", w / "rel-out.txt");
    // A link to itself, which the system gives up on with ELOOP.
    fs::create_symlink("loop", w / "loop");
  }
};

// Success becomes "ok", so results of different types can be compared and joined as plain text.
std::string error_text(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(WorktreePaths, RefusesEveryPathThatIsNotPlainNames) {
  Tree t;
  // The last entry needs its explicit length of 3, since a view made from the bare literal would
  // end at the NUL and test only "a".
  for (std::string_view bad : std::initializer_list<std::string_view>{"../w/top.txt", "/etc/passwd", "./top.txt", ".", "a/../top.txt", "a\\b.txt",
                               std::string_view("a\0b", 3)}) {
    auto resolved = resolve_in_worktree(t.w, bad);
    ASSERT_FALSE(resolved) << bad;
    // The error carries the path exactly as it was asked for, not a normalised form.
    EXPECT_EQ(resolved.error(), FileError::of(K::InvalidPath, std::string(bad)));
  }
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "../x")), "not a valid path inside the worktree: ../x");
}

TEST(WorktreePaths, ResolvesInnerDotsRootAndLinksThatStayInside) {
  Tree t;
  const auto canonical = fs::canonical(t.w);
  EXPECT_EQ(*resolve_in_worktree(t.w, ""), canonical);
  // A "." is refused only at the start of a path; further in it is skipped, as are the doubled and
  // the trailing slash below.
  EXPECT_EQ(*resolve_in_worktree(t.w, "a/./b.txt"), canonical / "a" / "b.txt");
  EXPECT_EQ(*resolve_in_worktree(t.w, "a//b.txt/"), canonical / "a" / "b.txt");
  EXPECT_EQ(*resolve_in_worktree(t.w, "link.txt"), canonical / "a" / "b.txt");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "out/secret.txt")), "out/secret.txt points outside the worktree");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "out")), "out points outside the worktree");
  // The target's path begins with the worktree's path as text ("wx" after "w"), so a plain prefix
  // comparison would wrongly let this through.
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "sib")), "sib points outside the worktree");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "gone.txt")), "gone.txt does not exist");
  EXPECT_EQ(*resolve_in_worktree(t.w, "a/up.txt"), canonical / "top.txt");
  // Each "a/parent" returns to the root, so after two rounds only top.txt is left to look up.
  EXPECT_EQ(*resolve_in_worktree(t.w, "a/parent/a/parent/top.txt"), canonical / "top.txt");
  EXPECT_EQ(*resolve_in_worktree(t.w, "a/parent"), canonical);
  // What counts is where the link ends: this one steps above the root and comes back in by the
  // folder's name.
  EXPECT_EQ(*resolve_in_worktree(t.w, "climb.txt"), canonical / "top.txt");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "rel-out.txt")), "rel-out.txt points outside the worktree");
  // A loop and a file used as a folder are reported as Io with the system's text, and so stay
  // distinct from a missing path.
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "loop")),
            "could not read loop: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "top.txt/x")),
            "could not read top.txt/x: Not a directory (os error 20)");
  // A missing path passes the change check; one through an outside link does not.
  EXPECT_TRUE(check_change_path(t.w, "gone.txt"));
  // Only NotFound is waived by the change check; OutsideWorktree and InvalidPath still fail it.
  EXPECT_FALSE(check_change_path(t.w, "out/secret.txt"));
  EXPECT_FALSE(check_change_path(t.w, "../x"));
}

// What the file operations answer on a fresh tree, one line each.
std::string answers(const std::string& prefix) {
  Tree t(prefix);
  const auto root = fs::canonical(t.w);
  std::string out;
  for (std::string_view path : {"", "a/./b.txt", "link.txt", "a/up.txt", "a/parent/top.txt", "climb.txt",
                                "out/secret.txt", "rel-out.txt", "sib", "gone.txt", "loop", ".git", "a/parent/.git"}) {
    auto resolved = resolve_in_worktree(t.w, path);
    auto text = read_text_file(t.w, path);
    // Paths are written relative to the root because each call builds its tree in another
    // temporary folder, and the two outputs must match byte for byte.
    out += std::string(path) + ": " + (resolved ? resolved->lexically_relative(root).string() : error_text(resolved));
    out += " " + (text ? text->content : error_text(text)) + "\n";
  }
  // One step a statement: the operands of + run in no fixed order.
  out += error_text(write_text_file(t.w, "link.txt", "new b", std::nullopt));
  // Shows that writing to link.txt changed the file it points to.
  out += " " + test_support::read_file(t.w / "a" / "b.txt");
  // "a/parent/a" is "a" again, so the new file is a/c.txt. The next two steps rely on that: one
  // renames it to d.txt and the other deletes it.
  out += " " + error_text(create_entry_in_worktree(t.w, "a/parent/a", "c.txt", false));
  out += " " + error_text(rename_file_in_worktree(t.w, "a/c.txt", "d.txt"));
  out += " " + error_text(delete_file_in_worktree(t.w, "a/d.txt"));
  out += " " + error_text(create_entry_in_worktree(t.w, "out", "x", true)) + "\n";
  return out;
}

TEST(WorktreePaths, KernelsWithoutOpenat2GetTheSameAnswers) {
  // Taken before the fork, in a process where openat2 has not been refused, to serve as the
  // reference.
  const std::string expected = answers("walk");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The refusal is set up in a child so that this process keeps openat2 for the tests that follow.
  if (child == 0) {
    // The child's kernel answers openat2 as one older than Linux 5.6 would.
    std::string got;
    if (!test_support::refuse_system_call(SYS_openat2)) {
      // Setup trouble travels through the pipe as text too, so it shows up in the parent as a
      // mismatch that names the cause.
      got = "no filter";
    } else if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) {
      got = "openat2 still answers";
    } else {
      got = answers("walk-only");  // not a name the parent takes next
    }
    (void)!::write(pipe_fds[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  // End of file arrives only because the parent closed its own writing end first. Reading also has
  // to come before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(got, expected);
  // Equal answers could still be equally wrong, so two lines of the reference are pinned to known
  // values.
  EXPECT_NE(expected.find("climb.txt: top.txt top\n"), std::string::npos) << expected;
  // In order: the write, the content read back, then create, rename and delete, and last the
  // refused folder behind the outside link.
  EXPECT_NE(expected.find("ok new b ok ok ok out points outside the worktree\n"), std::string::npos) << expected;
}

TEST(WorktreePaths, FoldersMustBeFoldersOutsideGit) {
  Tree t;
  // The empty path stands for the worktree's root, which is a folder like any other here.
  EXPECT_TRUE(open_folder_in_worktree(t.w, ""));
  EXPECT_TRUE(open_folder_in_worktree(t.w, "a"));
  EXPECT_EQ(error_text(open_folder_in_worktree(t.w, "top.txt")), "top.txt is not a folder");
  EXPECT_EQ(error_text(open_folder_in_worktree(t.w, ".git")), "not a valid path inside the worktree: .git");
}

TEST(WorktreePaths, EntryNameRule) {
  // The last name holds U+0085, a control character beyond ASCII, as its two UTF-8 bytes. Its
  // literal is split because "b" is a hex digit and would be read as part of the escape.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", ".git", ".GiT", "con.md", "aux", "LPT9.txt", "com1", "name.", " name",
                               "name ", "a:b", "a\tb", "a/b", "a\\b", "a*b", "a?b", "a\"b", "a<b", "a|b",
                               "a\xC2\x85" "b"}) {
    EXPECT_FALSE(is_valid_entry_name(bad)) << bad;
  }
  // These sit just past the rules: device numbers run from 1 to 9, so COM0 is free; "console" only
  // begins like a device; ".env" has an empty stem.
  for (std::string_view good : std::initializer_list<std::string_view>{"COM0", "LPT0.txt", "console.md", "café.txt", "Ärger", ".env", "a b", ".gitignore"}) {
    EXPECT_TRUE(is_valid_entry_name(good)) << good;
  }
}

TEST(FileOperations, CreateAnswersTheRelativePathAndNeverOverwrites) {
  Tree t;
  EXPECT_EQ(*create_entry_in_worktree(t.w, "a", "x", false), "a/x");
  EXPECT_EQ(*create_entry_in_worktree(t.w, "", "docs", true), "docs");
  EXPECT_TRUE(fs::is_regular_file(t.w / "a" / "x"));
  EXPECT_TRUE(fs::is_directory(t.w / "docs"));
  // The existing file is reported by the system's own error, and the next check proves that its
  // content survived.
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, "", "top.txt", false)),
            "could not read top.txt: File exists (os error 17)");
  EXPECT_EQ(test_support::read_file(t.w / "top.txt"), "top");
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, "", "con.md", false)),
            "not a valid path inside the worktree: con.md");
  // The folder is at fault here, yet the error names the new entry, "x".
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, ".GIT/hooks", "x", false)),
            "not a valid path inside the worktree: x");
  EXPECT_EQ(create_entry_in_worktree(t.w, "missing", "x", true).error().kind, K::NotFound);
  EXPECT_EQ(create_entry_in_worktree(t.w, "out", "x", false).error().kind, K::OutsideWorktree);
  // The refusal alone is not enough: nothing may have been created behind the link either.
  EXPECT_FALSE(fs::exists(t.outside / "x"));
}

TEST(FileOperations, RenameKeepsBothEntriesWhenTheTargetExists) {
  Tree t;
  // Renaming a file to the name it already has succeeds, even though that target exists.
  EXPECT_EQ(*rename_file_in_worktree(t.w, "a/b.txt", "b.txt"), "a/b.txt");
  EXPECT_EQ(*rename_file_in_worktree(t.w, "a/b.txt", "c.txt"), "a/c.txt");
  EXPECT_TRUE(fs::exists(t.w / "a" / "c.txt"));
  test_repos::write(t.w / "a" / "d.txt", "d");
  auto refused = rename_file_in_worktree(t.w, "a/c.txt", "d.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::Io);
  EXPECT_EQ(test_support::read_file(t.w / "a" / "c.txt"), "b");
  EXPECT_EQ(test_support::read_file(t.w / "a" / "d.txt"), "d");
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "a", "z")), "a is not a file");
  // The entry itself is judged, so a link is turned down even when it points to a regular file.
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "link.txt", "z")), "link.txt is not a file");
  // For a bad new name the error carries the old path, unlike creation, which names the new entry.
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "top.txt", ".git")), "not a valid path inside the worktree: top.txt");
  // A missing source is Io here, where resolve_in_worktree would answer NotFound.
  EXPECT_EQ(rename_file_in_worktree(t.w, "nope.txt", "z").error().kind, K::Io);
}

TEST(FileOperations, DeleteRemovesOnlyRegularFiles) {
  Tree t;
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "a")), "a is not a file");
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "link.txt")), "link.txt is not a file");
  EXPECT_TRUE(fs::exists(t.w / "a" / "b.txt"));
  // A missing file comes back with the system's text, not with the "does not exist" wording of
  // resolve_in_worktree.
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "gone.txt")),
            "could not read gone.txt: No such file or directory (os error 2)");
  EXPECT_FALSE(delete_file_in_worktree(t.w, "out/secret.txt"));
  EXPECT_TRUE(fs::exists(t.outside / "secret.txt"));
  EXPECT_TRUE(delete_file_in_worktree(t.w, "a/b.txt"));
  EXPECT_FALSE(fs::exists(t.w / "a" / "b.txt"));
}

TEST(FileOperations, RenameNoReplaceRefusesNulAndExistingTargets) {
  Tree t;
  auto folder = open_folder_in_worktree(t.w, "");
  ASSERT_TRUE(folder);
  // The system call takes names that end at a NUL, so without this refusal the file would be
  // renamed to "x".
  EXPECT_EQ(rename_no_replace(folder->get(), "top.txt", std::string("x\0y", 3)).error(),
            std::make_error_code(std::errc::invalid_argument));
  // The target may contain folders, counted from the open folder like the source.
  EXPECT_EQ(rename_no_replace(folder->get(), "top.txt", "a/b.txt").error().value(), EEXIST);
}

}  // namespace
}  // namespace tarn_core::files
