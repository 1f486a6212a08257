/*
 * Plain value records for the state of a worktree, its branch and its history, followed by the
 * JSON mapping of the records that are exchanged as JSON. A mapping is a json::Mapping
 * specialization at the bottom, which pairs member pointers or enumerators with camelCase wire
 * names, so a new member stays off the wire until it is added there too. Optional members carry
 * meaning by being none, such as a side without changes or a count that could not be taken.
 * ChangeError travels in std::expected as the failure of the operations and has no mapping here.
 */
#pragma once
// Records of a worktree's git state as the Changes panel and the history see
// them, with their JSON forms, and the one error of the change operations.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/files/file_error.hpp"
#include "core/git.hpp"
#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

namespace tarn_core::changes {

// The enumerators have their wire names in the Mapping further down; a new kind needs an entry
// there as well.
enum class ChangeKind { Added, Modified, Deleted, Renamed, Copied, TypeChanged, Untracked, Conflicted };

// Lines added and removed on one side of a file. Zero and unknown differ: a pure rename has {0,
// 0}, while a binary file has no LineCounts at all, which is why the records hold this type in an
// optional.
struct LineCounts {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool operator==(const LineCounts&) const = default;
};

/// One path as git reports it: staged and unstaged sides can differ.
struct ChangedFile {
  // For a rename this is the new name; the old one is in original_path.
  std::string path;
  std::optional<std::string> original_path;
  // None when the index does not differ from HEAD for this path. A file added to the index and
  // then edited has both sides set: letters "AM" give Added here and Modified in unstaged.
  std::optional<ChangeKind> staged;
  std::optional<ChangeKind> unstaged;  // untracked and conflicted files are here
  // None does not mean unchanged: a staged binary file has staged set and no counts.
  std::optional<LineCounts> staged_lines;
  // Also none for a very large untracked file, which is still listed.
  std::optional<LineCounts> unstaged_lines;
  bool operator==(const ChangedFile&) const = default;
};

struct WorktreeChanges {
  std::vector<ChangedFile> files;  // in git's order
  std::optional<std::string> head;
};

struct CommitEntry {
  std::string hash;
  std::string short_hash;
  std::string subject;
  std::string author;
  UnixSecs timestamp = 0;
  // Whether the commit is already on the remote.
  bool pushed = false;
  bool operator==(const CommitEntry&) const = default;
};

// One path of one commit. Unlike ChangedFile it needs a single kind and a single count, since a
// commit has no separate staged side.
struct CommitFile {
  std::string path;
  std::optional<std::string> original_path;
  ChangeKind kind = ChangeKind::Modified;
  std::optional<LineCounts> lines;
  bool operator==(const CommitFile&) const = default;
};

/// A branch against its remote; `upstream` is none for a branch never pushed.
struct BranchSync {
  std::optional<std::string> branch;  // none on a detached HEAD
  // Stays set when the remote branch was deleted but is still configured, so a name here does not
  // prove that the branch exists.
  std::optional<std::string> upstream;
  // Both counts are 0 when the upstream is gone, so equal zeros mean "in sync" only when
  // upstream_commit is set.
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  // Can be set without an upstream, even before the first commit: it names where a first push
  // would go.
  std::optional<std::string> remote;
  // True when the upstream commits this branch lacks were once its own, as after an amend or a
  // rebase. An amended pushed commit and a colleague's new commit can both read as ahead 1, behind
  // 1; this flag tells them apart.
  bool rewritten = false;
  std::optional<std::string> upstream_commit;  // none without an upstream or when it is gone
  bool operator==(const BranchSync&) const = default;
};

// FastForward fails once both sides have commits of their own; Rebase replays the local commits on
// top of the remote's.
enum class PullKind { FastForward, Rebase };

struct LastCommitMessage {
  std::string summary;
  std::string description;
  bool operator==(const LastCommitMessage&) const = default;
};

/// A side that is none does not exist there: a new file has no original.
struct FileDiff {
  std::optional<std::string> original;
  std::optional<std::string> modified;
  bool operator==(const FileDiff&) const = default;
};

namespace diff_source {
// HEAD's version against the working tree, index content skipped over.
struct Head {
  bool operator==(const Head&) const = default;
};
// HEAD's version against the index.
struct Staged {
  bool operator==(const Staged&) const = default;
};
// The index version against the working tree.
struct Unstaged {
  bool operator==(const Unstaged&) const = default;
};
// The version on the remote's default branch side against the working tree, so commits of the
// current branch count as changes too.
struct Base {
  bool operator==(const Base&) const = default;
};
// The version before the commit against the one in it; a file in a root commit has no original.
// The hash may be abbreviated or in capitals.
struct Commit {
  std::string hash;
  bool operator==(const Commit&) const = default;
};
}  // namespace diff_source

/// Which two versions of a file a diff compares.
struct DiffSource : std::variant<diff_source::Head, diff_source::Staged, diff_source::Unstaged, diff_source::Base,
                                 diff_source::Commit> {
  using variant::variant;
};

enum class TurnChangeKind { Added, Modified, Staged, Deleted, Committed, Reverted };

struct TurnFile {
  std::string path;
  std::optional<std::string> original_path;
  TurnChangeKind kind = TurnChangeKind::Modified;
  bool operator==(const TurnFile&) const = default;
};

// A JSON object that lacks `truncated` is rejected although the member has a default here: the
// initializers serve C++ code, not the reader.
struct TurnChanges {
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  bool shared = false;
  bool truncated = false;
  std::vector<TurnFile> files;
  bool operator==(const TurnChanges&) const = default;
};

/// The failure of a change operation; `text` is what the user reads for
/// every kind but Git.
struct ChangeError {
  enum class Kind {
    Git,
    InvalidPath,      // a path that is not a plain relative path inside the worktree
    InvalidMessage,   // the commit message or the index refuses the commit
    SyncUnavailable,  // no branch, remote or upstream for a push or pull
    Refused,          // the operation declines the change
    Interrupted,      // a helper step broke off
    Path,             // a worktree path or file failure (diff sides too), carried whole
  };
  // Decides which of the next three members holds the failure: git for Git, file for Path, text
  // for the other kinds.
  Kind kind = Kind::Git;
  git::GitError git;
  std::string text;
  files::FileError file;  // Path

  // The two overloads take the kind from the type of the error. The braces fill the members by
  // position (kind, git, text, file), so reordering the members would break these factories.
  static ChangeError of(git::GitError error) { return {Kind::Git, std::move(error), {}, {}}; }
  static ChangeError of(files::FileError error) { return {Kind::Path, {}, {}, std::move(error)}; }
  // For the kinds that speak through text; message() does not read text for Git or Path.
  static ChangeError with(Kind kind, std::string text) { return {kind, {}, std::move(text), {}}; }
  /// The display text shown to the user.
  std::string message() const {
    return kind == Kind::Git ? git.message() : kind == Kind::Path ? file.message() : text;
  }
};

}  // namespace tarn_core::changes

// An explicit specialization has to stand in a namespace that encloses the template and be
// declared before a use that would instantiate it, hence its place after the records. Spelling is
// exact: reading "Modified" or "type_changed" fails.
template <>
struct tarn_core::json::Mapping<tarn_core::changes::ChangeKind> {
  using E = tarn_core::changes::ChangeKind;
  static constexpr std::string_view name = "ChangeKind";
  static constexpr auto names = enum_names<E>({{E::Added, "added"},
                                               {E::Modified, "modified"},
                                               {E::Deleted, "deleted"},
                                               {E::Renamed, "renamed"},
                                               {E::Copied, "copied"},
                                               {E::TypeChanged, "typeChanged"},
                                               {E::Untracked, "untracked"},
                                               {E::Conflicted, "conflicted"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::LineCounts> {
  using T = tarn_core::changes::LineCounts;
  static constexpr std::string_view name = "LineCounts";
  // Both counts are required when reading, so {"added":1} is refused.
  static constexpr auto fields = std::tuple{field("added", &T::added), field("removed", &T::removed)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::ChangedFile> {
  using T = tarn_core::changes::ChangedFile;
  static constexpr std::string_view name = "ChangedFile";
  // Writing follows this order. The optional members are written as null when none, and on reading
  // an absent key equals null.
  static constexpr auto fields =
      std::tuple{field("path", &T::path),       field("originalPath", &T::original_path),
                 field("staged", &T::staged),   field("unstaged", &T::unstaged),
                 field("stagedLines", &T::staged_lines), field("unstagedLines", &T::unstaged_lines)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::CommitEntry> {
  using T = tarn_core::changes::CommitEntry;
  static constexpr std::string_view name = "CommitEntry";
  static constexpr auto fields = std::tuple{field("hash", &T::hash),       field("shortHash", &T::short_hash),
                                            field("subject", &T::subject), field("author", &T::author),
                                            field("timestamp", &T::timestamp), field("pushed", &T::pushed)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::CommitFile> {
  using T = tarn_core::changes::CommitFile;
  static constexpr std::string_view name = "CommitFile";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("originalPath", &T::original_path),
                                            field("kind", &T::kind), field("lines", &T::lines)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::BranchSync> {
  using T = tarn_core::changes::BranchSync;
  static constexpr std::string_view name = "BranchSync";
  // On reading, the four optional members may be absent, but `ahead`, `behind` and `rewritten`
  // must be present.
  static constexpr auto fields = std::tuple{field("branch", &T::branch), field("upstream", &T::upstream),
                                            field("ahead", &T::ahead),   field("behind", &T::behind),
                                            field("remote", &T::remote), field("rewritten", &T::rewritten),
                                            field("upstreamCommit", &T::upstream_commit)
                                                .doc("The commit the upstream pointed at when read; a force push "
                                                     "takes it back as its lease.")};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::PullKind> {
  using E = tarn_core::changes::PullKind;
  static constexpr std::string_view name = "PullKind";
  static constexpr auto names = enum_names<E>({{E::FastForward, "fastForward"}, {E::Rebase, "rebase"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::LastCommitMessage> {
  using T = tarn_core::changes::LastCommitMessage;
  static constexpr std::string_view name = "LastCommitMessage";
  static constexpr auto fields = std::tuple{field("summary", &T::summary), field("description", &T::description)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::FileDiff> {
  using T = tarn_core::changes::FileDiff;
  static constexpr std::string_view name = "FileDiff";
  static constexpr auto fields = std::tuple{field("original", &T::original), field("modified", &T::modified)};
};

// The empty tuple means that the alternative adds nothing beside the tag.
template <>
struct tarn_core::json::Mapping<tarn_core::changes::diff_source::Head> {
  static constexpr std::string_view name = "Head";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn_core::changes::diff_source::Staged> {
  static constexpr std::string_view name = "Staged";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn_core::changes::diff_source::Unstaged> {
  static constexpr std::string_view name = "Unstaged";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn_core::changes::diff_source::Base> {
  static constexpr std::string_view name = "Base";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn_core::changes::diff_source::Commit> {
  using T = tarn_core::changes::diff_source::Commit;
  static constexpr std::string_view name = "Commit";
  static constexpr auto fields = std::tuple{field("hash", &T::hash)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::DiffSource> {
  static constexpr std::string_view name = "DiffSource";
  // The tag sits beside the alternative's own fields in one object:
  // {"kind":"commit","hash":"abc1234"}.
  static constexpr auto tagging = internally_tagged("kind");
  // Matched by position with the alternatives of DiffSource, index 4 being Commit. Reordering one
  // list without the other would tag a value with another alternative's name.
  static constexpr std::array<std::string_view, 5> names = {"head", "staged", "unstaged", "base", "commit"};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::TurnChangeKind> {
  using E = tarn_core::changes::TurnChangeKind;
  static constexpr std::string_view name = "TurnChangeKind";
  static constexpr auto names = enum_names<E>({{E::Added, "added"},
                                               {E::Modified, "modified"},
                                               {E::Staged, "staged"},
                                               {E::Deleted, "deleted"},
                                               {E::Committed, "committed"},
                                               {E::Reverted, "reverted"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::TurnFile> {
  using T = tarn_core::changes::TurnFile;
  static constexpr std::string_view name = "TurnFile";
  static constexpr auto fields =
      std::tuple{field("path", &T::path), field("originalPath", &T::original_path), field("kind", &T::kind)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::TurnChanges> {
  using T = tarn_core::changes::TurnChanges;
  static constexpr std::string_view name = "TurnChanges";
  static constexpr auto fields = std::tuple{field("startedAt", &T::started_at), field("endedAt", &T::ended_at),
                                            field("shared", &T::shared), field("truncated", &T::truncated),
                                            field("files", &T::files)};
};
