// The file commands as the UI reaches them: through the dispatcher, on a
// registered project, answering JSON.

#include <gtest/gtest.h>

#include "core/files/file_content.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "support/command_app.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"

namespace tarn::files {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

struct FilesApp : test_support::CommandApp {
  FilesApp() : CommandApp("filesapp") {}
};

// Covers the save protocol: read, a change by someone else, a refused save, then a deliberate
// overwrite.
TEST(FilesCommands, SaveWithAStaleHashAnswersFileChangedAndKeepsTheOtherWrite) {
  FilesApp a;
  auto read = a.on_repo("read_file", R"("relativePath":"README.md")");
  ASSERT_TRUE(read.ok) << read.json;
  // The expected hash is computed from the literal text, so the comparison checks both the file's
  // content and that the command hashes exactly that content.
  const std::string hash = tarn_core::files::content_hash("hello\n");
  EXPECT_EQ(read.json, R"({"content":"hello\n","hash":")" + hash + "\"}");

  // This write goes straight to disk, past the commands, as another program's would between the
  // read and the save.
  test_support::write_file(a.repo / "README.md", "an agent wrote this\n");
  // The raw string ends with the opening quote of the hash value, and the last piece adds the
  // closing one. The arguments are bare members without braces, unlike those passed to `call`.
  auto stale = a.on_repo("write_file", R"("relativePath":"README.md","content":"mine\n","expectedHash":")" + hash + "\"");
  EXPECT_EQ(stale.json, R"({"kind":"fileChanged","message":"README.md changed on disk since it was opened"})");
  // The refusal alone would not show that the file was spared, so the disk is read as well.
  EXPECT_EQ(test_support::read_file(a.repo / "README.md"), "an agent wrote this\n");

  auto overwrite = a.on_repo("write_file", R"("relativePath":"README.md","content":"mine\n","expectedHash":null)");
  EXPECT_EQ(overwrite.json, R"({"content":"mine\n","hash":")" + tarn_core::files::content_hash("mine\n") + "\"}");
  EXPECT_TRUE(a.on_repo("write_file", R"("relativePath":"README.md","content":"again\n")").ok);  // key left out
}

// The rows run in order on one repository, and later ones build on what earlier ones left behind.
TEST(FilesCommands, TreeCommandsAndTheirRefusals) {
  FilesApp a;
  // "out/secret.txt" contains no "..", so the escape shows only once the symlink is followed.
  const fs::path outside = a.root / "outside";
  test_support::write_file(outside / "secret.txt", "no");
  fs::create_symlink(outside, a.repo / "out");
  // The hex escape ends at P, which is no hex digit, leaving four bytes: 0x89, P, N, G. In base64
  // the first three give "iVBO" and the last gives "Rw==", which is the data the image row
  // expects.
  test_support::write_file(a.repo / "pic.png", "\x89PNG");

  struct Row {
    std::string command, args, answer;
  };
  // The folder docs must exist before a.md is created in it, and b.md can be listed, searched and
  // deleted only after the rename. The query "B.M" finds docs/b.md, so case does not count. The
  // .git rows cover reading, writing, listing and creating, since each goes through its own
  // command. The "File exists" row uses the delimiter x because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const Row rows[] = {
      {"create_worktree_path", R"("directory":"","name":"docs","folder":true)", R"("docs")"},
      {"create_worktree_path", R"("directory":"docs","name":"a.md","folder":false)", R"("docs/a.md")"},
      {"rename_worktree_file", R"("relativePath":"docs/a.md","name":"b.md")", R"("docs/b.md")"},
      {"list_directory", R"("relativePath":"docs")",
       R"({"entries":[{"name":"b.md","kind":"file","symlink":false,"ignored":false}],"truncated":false})"},
      {"search_worktree_files", R"("directory":"","query":"B.M","includeIgnored":false,"includeHidden":false)",
       R"([{"path":"docs/b.md","ignored":false}])"},
      {"read_file_image", R"("relativePath":"pic.png")", R"({"mime":"image/png","data":"iVBORw=="})"},
      {"delete_worktree_file", R"("relativePath":"docs/b.md")", "null"},
      {"read_file", R"("relativePath":"out/secret.txt")",
       R"({"kind":"invalidPath","message":"out/secret.txt points outside the worktree"})"},
      {"list_directory", R"("relativePath":"out")", R"({"kind":"invalidPath","message":"out points outside the worktree"})"},
      {"write_file", R"("relativePath":"../app/README.md","content":"x")",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: ../app/README.md"})"},
      {"read_file", R"("relativePath":".git/config")",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: .git/config"})"},
      {"write_file", R"("relativePath":".git/config","content":"[core]\n")",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: .git/config"})"},
      {"list_directory", R"("relativePath":".git")",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: .git"})"},
      {"create_worktree_path", R"("directory":".git","name":"x","folder":false)",
       R"({"kind":"invalidPath","message":"not a valid path inside the worktree: x"})"},
      {"create_worktree_path", R"("directory":"missing","name":"x","folder":true)",
       R"({"kind":"pathNotFound","message":"missing does not exist"})"},
      {"create_worktree_path", R"("directory":"","name":"README.md","folder":false)",
       R"x({"kind":"fileSystem","message":"could not read README.md: File exists (os error 17)"})x"},
      {"rename_worktree_file", R"("relativePath":"docs","name":"d")", R"({"kind":"notAFile","message":"docs is not a file"})"},
      {"list_directory", R"("relativePath":"README.md")", R"({"kind":"notADirectory","message":"README.md is not a folder"})"},
      {"read_file", R"("relativePath":"pic.png")", R"({"kind":"binaryFile","message":"pic.png is not a text file Tarn can edit"})"},
      {"read_file_image", R"("relativePath":"notes.txt")",
       R"({"kind":"binaryFile","message":"notes.txt is not a text file Tarn can edit"})"},
  };
  // EXPECT lets the loop go on after a wrong answer, so one early failure can bring down rows that
  // depend on it. Look at the first reported row first.
  for (const auto& row : rows) {
    auto reply = a.on_repo(row.command, row.args);
    EXPECT_EQ(reply.json, row.answer) << row.command << " " << row.args;
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
  // No project is registered for this SSH worktree, yet the answer is changeRefused and not
  // worktreeNotFound. That pins the refusal ahead of the lookup.
  auto ssh = a.call("reveal_in_file_manager",
                    R"({"worktreePath":"tarn-ssh://0b7d4c1e-6f55-4f4e-9a49-2c1f0e6d8a10","relativePath":""})");
  EXPECT_EQ(ssh.json, R"({"kind":"changeRefused","message":"This path is on the SSH host, not in the local file manager."})");
  // A path outside the registered project is refused as a worktree before the relative path
  // matters.
  auto unknown = a.call("read_file", R"({"worktreePath":"/elsewhere","relativePath":"x"})");
  EXPECT_EQ(unknown.json, R"({"kind":"worktreeNotFound","message":"worktree not found: /elsewhere"})");
}

TEST(FilesCommands, RevealOpensTheFolderThatHoldsTheItem) {
  FilesApp a;
  // A fake xdg-open first on PATH records the folder it was given.
  const fs::path seen = a.root / "opened.txt";
  test_support::FakePrograms bin(std::getenv("PATH"));
  // The script appends one line for each launch, so the file keeps both the number and the order
  // of the calls. It has to exit with 0, or the command would answer an error instead of null.
  bin.script("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + seen.string() + "'\n");
  test_support::write_file(a.repo / "src" / "main.c", "");
  // The three calls cover a file, which opens its parent, a folder, which opens itself, and the
  // empty path, which opens the worktree root.
  EXPECT_EQ(a.on_repo("reveal_in_file_manager", R"("relativePath":"src/main.c")").json, "null");
  EXPECT_EQ(a.on_repo("reveal_in_file_manager", R"("relativePath":"src")").json, "null");
  EXPECT_EQ(a.on_repo("reveal_in_file_manager", R"("relativePath":"")").json, "null");
  const std::string src = (a.repo / "src").string();
  // Comparing the whole file also shows that each call started the launcher exactly once.
  EXPECT_EQ(test_support::read_file(seen), src + "\n" + src + "\n" + a.repo.string() + "\n");
}

}  // namespace
}  // namespace tarn::files
