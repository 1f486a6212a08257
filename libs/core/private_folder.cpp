/*
 * Makes or takes over a folder and answers an open descriptor for it, after checking owner and
 * mode on that descriptor rather than on the path, so that what was checked is what the caller
 * gets.
 */
#include "core/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tarn_core {

namespace {

std::string folder_failure(const std::filesystem::path& folder, int error) {
  return fmt::format("{}: {}", folder.string(), std::error_code(error, std::system_category()).message());
}

}  // namespace

std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(folder_failure(folder, errno));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(folder_failure(folder, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(folder_failure(folder, errno));
  if (info.st_uid != ::geteuid()) return std::unexpected(folder.string() + " belongs to another user");
  // A mode of 0755 leaves 055 here, so the folder is narrowed to 0700.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(folder_failure(folder, errno));
  return fd;
}

}  // namespace tarn_core
