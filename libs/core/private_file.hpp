#pragma once
// The one writer of whole files: the new content goes to a temporary file
// beside the target (created exclusively), is flushed, and is renamed over the
// target, so readers see either the old or the new bytes. Private files get
// mode 0600 and private folders; other callers choose the mode.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarn_core::private_file {

/// What a write does with a target that is a symbolic link: keep the link and
/// replace the file it leads to, or replace the link itself, so a link planted
/// at a file that must never be one is not written through.
enum class Links { Follow, Replace };

/// A failed write: the path concerned and the system's error.
struct Error {
  std::filesystem::path path;
  std::error_code code;
};

/// Creates `folder` and its missing ancestors, each new one with mode 0700.
/// Existing folders keep their mode.
std::expected<void, Error> create_private_folders(const std::filesystem::path& folder);

/// The file a chain of symbolic links leads to; `path` itself when it is no
/// link (or the chain cannot be read, or loops).
std::filesystem::path link_destination(std::filesystem::path path);

/// New content complete in a temporary file beside the file it will replace,
/// not yet in place. Dropped without `commit`, the temporary file is removed.
class PendingFile {
 public:
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  /// The file it replaces: the destination of the link it was prepared for.
  const std::filesystem::path& target() const { return target_; }

  /// Renames the temporary file over the target and fsyncs the folder. With
  /// `only_if_absent` a file that appeared at the target meanwhile is kept
  /// and the error is EEXIST. On failure the target is unchanged.
  std::expected<void, Error> commit(bool only_if_absent = false);

  /// Swaps the temporary file and the target in one step: the target gets the
  /// new content and the temporary name the file that was there, which a
  /// further swap puts back and dropping this object removes. Fails, nothing
  /// moved, with EINVAL where the file system cannot swap and ENOENT when
  /// either file is gone. `sync_folder` makes the last swap durable.
  std::expected<void, Error> exchange();

  /// The temporary name: the new content, or after a swap the file it took out.
  const std::filesystem::path& temp() const { return temp_; }

 private:
  friend std::expected<PendingFile, Error> prepare_file(const std::filesystem::path&, std::string_view,
                                                        std::optional<mode_t>, Links);
  PendingFile(std::filesystem::path target, std::filesystem::path temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once committed
};

/// Writes `bytes` to a fresh temporary file (O_EXCL, named after the target
/// with ".tmp-" and six random characters) in the folder of the file that
/// `link_or_file` leads to, so a link stays a link, and fsyncs it. The file
/// gets `mode`, or without one the default mode under the user's
/// file-creation mask. The folder must exist. Errors name the target. With
/// Links::Replace the temporary file goes beside `link_or_file` itself and
/// the rename replaces whatever is there.
std::expected<PendingFile, Error> prepare_file(const std::filesystem::path& link_or_file, std::string_view bytes,
                                               std::optional<mode_t> mode, Links links = Links::Follow);

/// Flushes `folder` itself, so that renames in it last; some file systems
/// refuse, which is ignored.
void sync_folder(const std::filesystem::path& folder);

/// Replaces `target` with `bytes`: creates the parent folders (0700), writes
/// a fresh temporary file beside it (O_EXCL, 0600), fsyncs it, renames it over
/// `target` and fsyncs the folder. A `target` that is a symbolic link stays
/// one: the file it leads to is replaced. On failure the target is unchanged,
/// the temporary file is removed and the error names the step's path.
std::expected<void, Error> write_private_file(const std::filesystem::path& target, std::string_view bytes);

/// Reads back a file this writer keeps private: none when `path` does not
/// exist; an error unless it is a regular file (a symbolic link is not
/// followed) with one hard link, no permission for group or others and at
/// most `limit` bytes, also while it is read.
std::expected<std::optional<std::string>, Error> read_private_file(const std::filesystem::path& path,
                                                                   std::size_t limit);

/// Removes the temporary files that writes of `target` left behind when the
/// process was killed mid-write (beside the link and beside the file it leads
/// to). Errors are ignored. Call it before any write of `target` can run.
void remove_stale_temp_files(const std::filesystem::path& target);

}  // namespace tarn_core::private_file
