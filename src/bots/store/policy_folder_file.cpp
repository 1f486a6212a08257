#include "bots/store/policy_folder_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"

namespace tarn::bots {
namespace {

PolicyReadFault policy_system_fault(int error) {
  return {PolicyReadFault::Kind::System, std::error_code(error, std::system_category()).message()};
}

}  // namespace

std::expected<std::optional<std::string>, PolicyReadFault> read_policy_folder_file(const std::filesystem::path& path,
                                                                                   std::size_t cap) {
  // O_NOFOLLOW refuses a link with ELOOP; O_NONBLOCK keeps a FIFO from holding the open.
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(PolicyReadFault{PolicyReadFault::Kind::NotRegular, {}});
    return std::unexpected(policy_system_fault(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(policy_system_fault(errno));
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > cap) {
    return std::unexpected(PolicyReadFault{PolicyReadFault::Kind::NotRegular, {}});
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(policy_system_fault(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // A file that grew after the look is held to the same limit.
    if (text.size() > cap) return std::unexpected(PolicyReadFault{PolicyReadFault::Kind::NotRegular, {}});
  }
  return text;
}

std::optional<std::filesystem::path> policy_folder_of(const std::filesystem::path& bots_root) {
  std::filesystem::path root = bots_root;
  if (root.has_relative_path() && !root.has_filename()) root = root.parent_path();  // "…/bots/"
  if (!root.has_relative_path() || !root.has_parent_path()) return std::nullopt;
  return root.parent_path();
}

}  // namespace tarn::bots
