/*
 * Saves a prompt as a new file in a per-user temp folder and returns its path; nothing deletes the
 * file after a successful write except a later call's sweep of old entries. The size check comes
 * first, then the folder is opened, swept and written to. Sweep, creation and cleanup all go
 * through the one open folder descriptor, so they act on the same directory even if its path is
 * renamed meanwhile. Failures come back as PromptFileError values.
 */
#include "core/prompt_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/private_folder.hpp"
#include "core/unique_fd.hpp"

namespace tarn_core::file_image {
namespace {

constexpr std::time_t kMaxAge = 86'400;

std::unexpected<PromptFileError> io_failure(std::string detail) {
  return std::unexpected(PromptFileError{PromptFileError::Kind::Io, std::move(detail)});
}

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Removes what is a day old or older; links are removed, never followed.
void remove_old_entries(int folder_fd) {
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // the caller's folder_fd stays open for creating the file.
  const int listing = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // With now at 200000 the cutoff is 113600: an entry modified at 113600 goes, one at 113601
    // stays. Removal is best effort, so a directory that still has contents is left in place.
    if (info.st_mtime > now - kMaxAge) continue;
    ::unlinkat(folder_fd, entry->d_name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  }
  ::closedir(dir);
}

}  // namespace

std::string PromptFileError::message() const {
  if (kind == Kind::TooLong) return "the prompt is too long";
  return "could not write the prompt file: " + detail;
}

std::filesystem::path prompt_folder(const std::filesystem::path& temp_root) {
  return temp_root / fmt::format("tarn-prompts-{}", ::geteuid());
}

std::expected<std::filesystem::path, PromptFileError> write_prompt_file(std::string_view prompt,
                                                                        const std::filesystem::path& temp_root) {
  if (prompt.size() > kPromptLimit) return std::unexpected(PromptFileError{PromptFileError::Kind::TooLong, {}});
  std::filesystem::path root = temp_root;
  if (root.empty()) {
    std::error_code ec;
    root = std::filesystem::temp_directory_path(ec);
    if (ec) return io_failure(ec.message());
  }
  return write_prompt_to_folder(prompt, prompt_folder(root));
}

std::expected<std::filesystem::path, PromptFileError> write_prompt_to_folder(std::string_view prompt,
                                                                             const std::filesystem::path& folder) {
  // Checked here too because this function can be called directly, without write_prompt_file.
  if (prompt.size() > kPromptLimit) return std::unexpected(PromptFileError{PromptFileError::Kind::TooLong, {}});
  auto opened = open_private_folder(folder);
  if (!opened) return io_failure(std::move(opened.error()));
  const UniqueFd folder_fd = std::move(*opened);
  remove_old_entries(folder_fd.get());

  const std::string name = "prompt-" + boost::uuids::to_string(boost::uuids::random_generator()()) + ".md";
  // O_EXCL makes an existing name an error instead of overwriting it, and 0600 gives group and
  // others no access.
  const int fd = ::openat(folder_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(fmt::format("{}: {}", (folder / name).string(), errno_text(errno)));
  const UniqueFd file(fd);
  std::string_view rest = prompt;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(file.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // errno is saved before unlinkat can change it; a write of zero bytes sets none, so EIO
      // stands in.
      const int error = wrote < 0 ? errno : EIO;
      ::unlinkat(folder_fd.get(), name.c_str(), 0);
      return io_failure(fmt::format("{}: {}", (folder / name).string(), errno_text(error)));
    }
    // A write may be partial: if 4 of 10 bytes went out, the next round sends the other 6.
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return folder / name;
}

}  // namespace tarn_core::file_image
