#include "server/state_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tarn_server {
namespace fs = std::filesystem;

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

fs::path server_state_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".tarn-server";
  if (auto self = executable_path(); self && self->has_parent_path()) return self->parent_path();
  return ".";
}

fs::path daemon_dir(const fs::path& state_folder) { return state_folder / "daemon" / "pty-v1"; }

std::expected<void, std::string> ensure_private_dir(const fs::path& folder) {
  // Each missing level is made on its own with 0700; one that another process
  // made meanwhile is fine.
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    return std::unexpected(std::string(kNotPrivate));
  }
  return {};
}

}  // namespace tarn_server
