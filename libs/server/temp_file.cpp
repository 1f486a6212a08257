#include "server/temp_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "server/state_folder.hpp"

namespace tarn_server {
namespace fs = std::filesystem;

namespace {

constexpr int kTries = 65536;

std::string clash_text(const fs::path& folder) {
  return fmt::format("too many temporary files exist at path \"{}\"", folder.string());
}

std::string failure_at(int code, const fs::path& path) {
  return fmt::format("{} at path \"{}\"", os_error_text(code), path.string());
}

}  // namespace

std::string temp_name() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
  return name;
}

std::expected<TempFile, std::string> create_temp_file(const fs::path& folder, unsigned mode) {
  for (int i = 0; i < kTries; ++i) {
    fs::path path = folder / temp_name();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return TempFile{tarn_core::UniqueFd(fd), std::move(path)};
    if (errno != EEXIST) return std::unexpected(failure_at(errno, path));
  }
  return std::unexpected(clash_text(folder));
}

std::expected<fs::path, std::string> create_temp_folder(const fs::path& folder) {
  for (int i = 0; i < kTries; ++i) {
    fs::path path = folder / temp_name();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return std::unexpected(failure_at(errno, path));
  }
  return std::unexpected(clash_text(folder));
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int synced = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(os_error_text(code));
  return {};
}

}  // namespace tarn_server
