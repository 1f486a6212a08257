#include "core/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tarn_core::private_file {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<void, Error> fail(const fs::path& path) { return std::unexpected(Error{path, last_error()}); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; some file systems refuse fsync on a folder.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandomLength = 6;  // the XXXXXX of mkostemp

// The file a chain of symbolic links leads to; the path itself when it is no
// link (or the chain cannot be read, or loops).
fs::path link_destination(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)) || error) return path;
    fs::path next = fs::read_symlink(path, error);
    if (error) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

void remove_temp_files_beside(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTempMarker);
  std::error_code error;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + kTempRandomLength && name.starts_with(prefix) &&
        entry.is_regular_file(error)) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

void remove_stale_temp_files(const fs::path& target) {
  remove_temp_files_beside(target);
  const fs::path destination = link_destination(target);
  if (destination != target) remove_temp_files_beside(destination);
}

std::expected<void, Error> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  std::vector<fs::path> missing;
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    struct stat status {};
    if (::stat(current.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(Error{current, std::make_error_code(std::errc::not_a_directory)});
      }
      break;
    }
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(*it);
  }
  return {};
}

std::expected<void, Error> write_private_file(const fs::path& link_or_file, std::string_view bytes) {
  // Renaming over a link would replace it: a linked dotfile would stop being updated.
  const fs::path target = link_destination(link_or_file);
  const fs::path folder = target.parent_path();
  if (auto made = create_private_folders(folder); !made) return made;

  // mkostemp creates the file exclusively with mode 0600, so two writers never share one.
  std::string pattern = target.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(target);
  const fs::path temp(pattern);

  auto abandon = [&](const fs::path& named) {
    Error error{named, last_error()};
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    auto failure = abandon(target);
    ::close(fd);
    return failure;
  }
  if (::close(fd) != 0) return abandon(target);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(target);
  sync_folder(folder);
  return {};
}

}  // namespace tarn_core::private_file
