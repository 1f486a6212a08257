#include "core/changes/file_diff.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>

#include "core/changes/blob_cache.hpp"
#include "core/changes/branch_sync.hpp"
#include "core/changes/change_list.hpp"
#include "core/changes/index_names.hpp"
#include "core/files/file_content.hpp"
#include "core/text_rules.hpp"
#include "core/worktree_manager.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using Kind = ChangeError::Kind;
using Side = std::expected<std::optional<std::string>, ChangeError>;

Side checked_text(std::string bytes, std::string_view path) {
  if (bytes.size() > kDiffSideBytes) return std::unexpected(ChangeError::of(files::FileError::too_large(std::string(path), kDiffSideBytes)));
  if (bytes.find('\0') != std::string::npos || !text::is_utf8(bytes)) {
    return std::unexpected(ChangeError::of(files::FileError::of(files::FileError::Kind::NotText, std::string(path))));
  }
  return std::optional<std::string>(std::move(bytes));
}

bool names_no_file(const git::GitError& error) {
  for (auto text : {"does not exist in", "exists on disk, but not in", "invalid object name", "unknown revision",
                    "bad revision", "not a valid object name"}) {
    if (error.stderr_contains(text)) return true;
  }
  return false;
}

// The stored file's blob name, or none where no file stands at the path.
// An index's names are kept while it stands (IndexNames), and only when the
// index was the same before and after git looked.
std::expected<std::optional<std::string>, ChangeError> blob_name(const fs::path& worktree, std::string_view revision,
                                                                 std::string_view path) {
  const auto stamp = revision.empty() ? read_index_stamp(worktree) : std::nullopt;
  if (stamp) {
    if (auto kept = IndexNames::shared().find(*stamp, path)) return kept;
  }
  git::GitCommand lookup(worktree);
  lookup.args({"rev-parse", fmt::format("{}:{}", revision, path)}).background_read().stored_objects_only();
  auto name = git::output_text(lookup);
  if (!name) {
    if (names_no_file(name.error())) return std::optional<std::string>();
    return std::unexpected(ChangeError::of(name.error()));
  }
  if (!is_object_name(*name)) {
    return std::unexpected(ChangeError::with(Kind::Interrupted, fmt::format("git named no stored file for {}", path)));
  }
  if (stamp && read_index_stamp(worktree) == stamp) IndexNames::shared().keep(*stamp, path, *name);
  return std::optional<std::string>(std::move(*name));
}

// An empty revision reads the index. The blob's name comes first, and its
// text only when no earlier read kept it: git's own read of the same object
// costs more than the name's lookup, and a stored object never changes.
Side revision_side(const fs::path& worktree, std::string_view revision, std::string_view path) {
  auto name = blob_name(worktree, revision, path);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!*name) return std::optional<std::string>();
  auto& cache = BlobCache::shared();
  if (auto kept = cache.find(worktree.native(), **name)) return std::optional<std::string>(*kept);
  git::GitCommand read(worktree);
  read.args({"cat-file", "blob", **name}).background_read().stored_objects_only();
  auto out = git::run_command(read);
  if (!out) {
    // Not a blob: a folder or a submodule's commit stands at the path there, so no file does.
    if (out.error().stderr_contains("bad file")) return std::optional<std::string>();
    return std::unexpected(ChangeError::of(out.error()));
  }
  auto text = checked_text(std::move(*out), path);
  if (text && *text) cache.keep(worktree.native(), **name, std::make_shared<const std::string>(**text));
  return text;
}

// The same reading and limits as the editor's, so a file opens in both or in
// neither; a diff never saves, so it takes no hash.
Side worktree_side(const fs::path& worktree, std::string_view path) {
  auto text = files::read_text_content(worktree, path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().kind == files::FileError::Kind::NotFound) return std::optional<std::string>();
  return std::unexpected(ChangeError::of(std::move(text.error())));
}

std::expected<std::string, ChangeError> base_commit(const fs::path& worktree) {
  auto sync = read_branch_sync(worktree);
  if (!sync) return std::unexpected(sync.error());
  const auto refused = [] { return ChangeError::with(Kind::Refused, "there is no remote branch to compare with"); };
  if (!sync->branch || !sync->remote) return std::unexpected(refused());
  auto bases = git::worktree_manager::remote_bases(worktree, *sync->remote, *sync->branch);
  if (!bases) return std::unexpected(ChangeError::of(bases.error()));
  // The full ref, which git never reads as an option whatever the remote is named.
  const std::string ref = "refs/remotes/" + *sync->remote + "/" + bases->default_base;
  auto base = git::read_text(worktree, {"merge-base", "HEAD", ref});
  if (!base) return std::unexpected(ChangeError::of(base.error()));
  return std::move(*base);
}

}  // namespace

std::expected<FileDiff, ChangeError> read_file_diff(const fs::path& worktree, std::string_view path,
                                                    const std::optional<std::string>& original_path,
                                                    const DiffSource& source) {
  if (auto ok = check_change_path(worktree, path); !ok) return std::unexpected(ok.error());
  if (original_path) {
    if (auto ok = check_change_path(worktree, *original_path); !ok) return std::unexpected(ok.error());
  }
  const std::string_view old_path = original_path ? std::string_view(*original_path) : path;

  std::string old_revision;
  bool new_from_index = false;
  std::optional<std::string> new_revision;
  if (std::holds_alternative<diff_source::Head>(source)) {
    old_revision = "HEAD";
  } else if (std::holds_alternative<diff_source::Staged>(source)) {
    old_revision = "HEAD";
    new_from_index = true;
  } else if (std::holds_alternative<diff_source::Unstaged>(source)) {
    old_revision = "";
  } else if (std::holds_alternative<diff_source::Base>(source)) {
    auto base = base_commit(worktree);
    if (!base) return std::unexpected(base.error());
    old_revision = *base;
  } else {
    const auto& hash = std::get<diff_source::Commit>(source).hash;
    if (!is_commit_hash(hash)) return std::unexpected(ChangeError::with(Kind::Refused, "that is not a commit hash"));
    old_revision = hash + "^";
    new_revision = hash;
  }
  // The two sides are read at once: each is a git run or a file of up to 2 MiB.
  auto later = std::async(std::launch::async, [&]() -> Side {
    return new_revision     ? revision_side(worktree, *new_revision, path)
           : new_from_index ? revision_side(worktree, "", path)
                            : worktree_side(worktree, path);
  });
  // The index side reads ":path", so the old side of Unstaged uses `path`.
  auto original = revision_side(worktree, old_revision, old_revision.empty() ? path : old_path);
  Side modified = later.get();
  if (!original) return std::unexpected(original.error());
  if (!modified) return std::unexpected(modified.error());
  return FileDiff{std::move(*original), std::move(*modified)};
}

}  // namespace tarn_core::changes
