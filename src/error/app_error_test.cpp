/*
 * Pins down what a receiver of errors can rely on: the spelling and positions of the kinds, the
 * JSON form of an IpcError, and the text and kind each listed AppError produces. The first two
 * tests work on the kind table and the JSON writer alone. The last one is a table of errors run
 * through to_ipc_error and display_text, so a reworded message or a changed mapping for a listed
 * row fails here.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarn::error {
namespace {

using K = IpcErrorKind;
using E = AppError;

TEST(IpcErrorKind, NamesAreTheFixedCamelCaseListInOrder) {
  EXPECT_EQ(json_name(K::NotAGitRepo), "notAGitRepo");
  EXPECT_EQ(json_name(K::GitHub), "gitHub");
  EXPECT_EQ(json_name(K::WorktreeHasChanges), "worktreeHasChanges");
  EXPECT_EQ(json_name(K::FileSystem), "fileSystem");
  EXPECT_EQ(json_name(K::BrokenConfigFile), "brokenConfigFile");
  EXPECT_EQ(json_name(K::BotBusy), "botBusy");
  EXPECT_EQ(json_name(K::TeamRefused), "teamRefused");
  EXPECT_EQ(json_name(K::Internal), "internal");
  // Sampled positions catch an enumerator inserted or removed earlier in the list, which would
  // shift every later value against the name table.
  EXPECT_EQ(static_cast<int>(K::GitHub), 20);
  EXPECT_EQ(static_cast<int>(K::BrokenConfigFile), 39);
  EXPECT_EQ(static_cast<int>(K::BotBusy), 50);

  // The set drops duplicates, so its size equals the count only if each name occurs once. The
  // reverse lookup needs this, because it returns the first match.
  std::set<std::string_view> unique(kIpcErrorKindNames.begin(), kIpcErrorKindNames.end());
  EXPECT_EQ(unique.size(), kIpcErrorKindCount);
  for (std::size_t i = 0; i < kIpcErrorKindCount; ++i) {
    auto kind = static_cast<K>(i);
    // Going from kind to name and back must give the same kind for every index, which ties the
    // order of the names to the enum values.
    EXPECT_EQ(kind_from_json_name(json_name(kind)), kind);
    // Exactly the seven kinds at 50 to 56, starting with BotBusy, have a doc text. Writing one for
    // another kind means changing this range as well; the streamed index shows which kind failed.
    EXPECT_EQ(!kind_doc(kind).empty(), i >= 50 && i <= 56) << i;
  }
  // Lookup is case-sensitive: a capital N is enough to make the name unknown, and unknown names
  // give nullopt instead of a fallback kind.
  EXPECT_EQ(kind_from_json_name("NotAGitRepo"), std::nullopt);
}

TEST(IpcError, WritesKindThenMessage) {
  // The comparison is on the exact string, so key order and the absence of spaces are part of what
  // is checked.
  EXPECT_EQ(ipc_error_json({K::WorktreeHasChanges, "the worktree has uncommitted changes"}),
            R"({"kind":"worktreeHasChanges","message":"the worktree has uncommitted changes"})");
  // An empty message is still written as a key with an empty string, not left out.
  EXPECT_EQ(ipc_error_json({K::Internal, ""}), R"({"kind":"internal","message":""})");
  // The input holds a real quote and a real line break. The expected raw string holds their
  // two-character JSON escapes, a backslash followed by a quote or an n.
  EXPECT_EQ(ipc_error_json({K::InvalidName, "quote \" and\nline"}),
            R"({"kind":"invalidName","message":"quote \" and\nline"})");
}

TEST(AppError, EachVariantDisplaysItsTextAndSelectsItsKind) {
  struct Row {
    AppError error;
    K kind;
    std::string message;
  };
  // Wrapped failures such as FileError and DraftError stand in the first column as they are,
  // because AppError's converting constructor accepts them whole. Their expected texts are the
  // ones their own types produce. The two Carried rows use different kinds to show that the kind
  // comes from the value and not from the variant.
  const Row rows[] = {
      {E::NotAGitRepo{"/tmp/x"}, K::NotAGitRepo, "/tmp/x is not inside a git repository"},
      {E::BareRepo{}, K::BareRepo, "bare repositories are not supported"},
      {E::RepoNotFound{"r1"}, K::RepoNotFound, "repository not found: r1"},
      {E::WorktreeNotFound{"/w"}, K::WorktreeNotFound, "worktree not found: /w"},
      {E::InvalidName{"a/b"}, K::InvalidName, "invalid name: a/b"},
      {E::InvalidCommit{"The trigger, bot or source is no longer active."}, K::InvalidCommit,
       "The trigger, bot or source is no longer active."},
      {E::AlreadyExists{"feature"}, K::AlreadyExists, "feature already exists"},
      {E::WorktreeHasChanges{}, K::WorktreeHasChanges, "the worktree has uncommitted changes"},
      {E::CannotRemoveMainWorktree{}, K::CannotRemoveMainWorktree, "the main worktree cannot be removed"},
      {E::FolderNotFound{"7"}, K::FolderNotFound, "folder not found: 7"},
      {E::FolderCycle{}, K::FolderCycle, "a folder cannot be moved into itself or into one of its own folders"},
      {E::FolderDepth{}, K::FolderDepth, "workspaces can contain only one level of groups"},
      {E::PathNotFound{"/p"}, K::PathNotFound, "location not found: /p"},
      {E::NotADirectory{"/f"}, K::NotADirectory, "location is not a folder: /f"},
      {E::CreateFailed{std::make_error_code(std::errc::permission_denied), "/ro/x"}, K::FileSystem,
       "could not create /ro/x: Permission denied"},
      {tarn_core::files::FileError::of(tarn_core::files::FileError::Kind::OutsideWorktree, "out/x"), K::InvalidPath,
       "out/x points outside the worktree"},
      {tarn_core::files::FileError::of(tarn_core::files::FileError::Kind::NotFound, "notes/plan.md"), K::PathNotFound,
       "notes/plan.md does not exist"},
      {tarn_core::files::FileError::too_large("big.png", 20971520), K::FileTooLarge,
       "big.png is larger than the 20971520 bytes Tarn opens as text"},
      {tarn_core::files::FileError::of(tarn_core::files::FileError::Kind::NotText, "a.bin"), K::BinaryFile,
       "a.bin is not a text file Tarn can edit"},
      {tarn_core::files::FileError::of(tarn_core::files::FileError::Kind::Changed, "a.txt"), K::FileChanged,
       "a.txt changed on disk since it was opened"},
      {tarn_core::files::FileError::io("x", "File exists (os error 17)"), K::FileSystem,
       "could not read x: File exists (os error 17)"},
      {tarn_core::changes::DraftError{tarn_core::changes::DraftError::Kind::AgentTimedOut, "Codex", {}}, K::CommitDraft,
       "Codex did not answer within two minutes"},
      {E::InvalidLink{}, K::InvalidLink, "only https links can be opened"},
      {E::PushUnavailable{"the branch has no upstream"}, K::PushUnavailable, "the branch has no upstream"},
      {E::ChangeRefused{"The bot trigger queue is full."}, K::ChangeRefused, "The bot trigger queue is full."},
      {E::OpenLink{"xdg-open exited with status 4"}, K::FileSystem,
       "could not open the link: xdg-open exited with status 4"},
      {E::Carried{K::FileChanged, "a.txt changed on disk since it was opened"}, K::FileChanged,
       "a.txt changed on disk since it was opened"},
      {E::Carried{K::Internal, "The connection to Tarn Server is unavailable."}, K::Internal,
       "The connection to Tarn Server is unavailable."},
      {E::BackgroundTask{"task 3 was cancelled"}, K::Internal, "background task failed: task 3 was cancelled"},
  };
  for (const auto& row : rows) {
    // to_ipc_error takes its argument by value, so the const row is copied and can be read again
    // below.
    auto converted = to_ipc_error(row.error);
    // All rows share these assertions, so the message is streamed to identify the row whose kind
    // is wrong.
    EXPECT_EQ(converted.kind, row.kind) << row.message;
    EXPECT_EQ(converted.message, row.message);
    // display_text is also checked directly, so the message in the IpcError and the text used on
    // its own are held to the same wording.
    EXPECT_EQ(display_text(row.error), row.message);
  }
}

}  // namespace
}  // namespace tarn::error
