#include "core/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/last_error.hpp"

namespace tarn_core {

std::expected<void, std::error_code> rename_no_replace(int folder, std::string_view from, std::string_view to) {
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::string source(from), target(to);
  // Called through syscall(): older C libraries have no renameat2 wrapper.
  if (::syscall(SYS_renameat2, folder, source.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  const std::error_code refused = last_error();
  if (::linkat(folder, source.c_str(), folder, target.c_str(), 0) != 0) {
    // A folder cannot be linked: the rename's own answer stands.
    return std::unexpected(errno == EPERM ? refused : last_error());
  }
  ::unlinkat(folder, source.c_str(), 0);
  return {};
}

}  // namespace tarn_core
