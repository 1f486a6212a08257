#include "bots/isolation/home_layer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bots/isolation/folder_checks.hpp"
#include "bots/isolation/protected_places.hpp"
#include "core/folder_removal.hpp"
#include "core/private_file.hpp"

namespace tarn::bots::isolation::home_layer {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr const char* kProbeAttribute = "user.tarn.layer";

// Whether the file system of `folder` keeps user extended attributes, which
// the overlay needs in its layer.
std::error_code takes_user_attributes(const fs::path& folder) {
  if (::setxattr(folder.c_str(), kProbeAttribute, "1", 1, 0) != 0) return {errno, std::system_category()};
  (void)::removexattr(folder.c_str(), kProbeAttribute);
  return {};
}

// The lock beside a scratch folder.
fs::path lock_of(const fs::path& folder) { return folder.string() + std::string(kLockSuffix); }

// Removes a scratch folder and its lock; the folder may hold the overlay's
// own scratch, which it makes with no permissions.
void remove_scratch(const fs::path& folder) {
  const tarn_core::UniqueFd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return;
  (void)tarn_core::remove_entry_tree(parent.get(), folder.filename().string());
  (void)::unlinkat(parent.get(), lock_of(folder).filename().c_str(), 0);
}

}  // namespace

std::expected<void, std::string> prepare(const fs::path& layer, const fs::path& home, std::string_view mountinfo) {
  for (const fs::path& folder : {written(layer), scratch_folders(layer)}) {
    if (auto made = tarn_core::private_file::create_private_folders(folder); !made) {
      return std::unexpected(fmt::format("Tarn could not make the bot's own layer of your home folder in {}: {}",
                                         made.error().path.string(), made.error().code.message()));
    }
  }
  if (const std::error_code refused = takes_user_attributes(written(layer))) {
    return std::unexpected(fmt::format(
        "The bot's own layer of your home folder, {}, lies on a file system that keeps no user extended attributes "
        "({}), so Tarn cannot keep what the bot's commands write apart from your files.",
        layer.string(), refused.message()));
  }
  std::vector<std::string> inner;
  for (const fs::path& point : mount_points(mountinfo)) {
    if (point != home && inside(point, home)) inner.push_back(point.string());
  }
  if (!inner.empty()) {
    std::string list;
    for (const std::string& point : inner) list += (list.empty() ? "" : ", ") + point;
    return std::unexpected(fmt::format(
        "File systems are mounted inside your home folder ({}), which the bot's own layer of it cannot show, so "
        "Tarn cannot keep what the bot's commands write apart from your files.",
        list));
  }
  return {};
}

fs::path new_scratch(const fs::path& layer) {
  static std::atomic<unsigned> next{0};
  return scratch_folders(layer) / fmt::format("{}-{}", ::getpid(), next.fetch_add(1));
}

Scratch& Scratch::operator=(Scratch&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    lock_ = std::move(other.lock_);
    other.folder_.clear();
  }
  return *this;
}

Scratch::~Scratch() { release(); }

std::expected<Scratch, std::string> Scratch::take(const fs::path& folder) {
  sweep(folder.parent_path());
  const fs::path lock = lock_of(folder);
  const auto failed = [&](const fs::path& what) {
    return std::unexpected(fmt::format("Tarn could not make the scratch folder of the bot's own layer, {}: {}",
                                       what.string(), std::strerror(errno)));
  };
  Scratch held;
  // The lock is held before the folder appears, so a sweep never takes a
  // folder in use for one whose holder ended; one swept away between its
  // making and its locking is made again.
  for (int tries = 0; tries < 3 && held.lock_.get() < 0; ++tries) {
    tarn_core::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return failed(lock);
    // A sweep holds it for a moment at most: no live view of another name does.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return failed(lock);
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(lock.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
      held.lock_ = std::move(fd);
    }
  }
  if (held.lock_.get() < 0) return failed(lock);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    auto error = failed(folder);
    (void)::unlink(lock.c_str());
    return error;
  }
  held.folder_ = folder;
  return held;
}

void Scratch::release() {
  if (folder_.empty()) return;
  remove_scratch(std::exchange(folder_, {}));
  lock_.reset();
}

void sweep(const fs::path& folders) {
  std::error_code ec;
  for (fs::directory_iterator it(folders, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kLockSuffix)) continue;
    const tarn_core::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // held: its view runs
    remove_scratch(folders / name.substr(0, name.size() - kLockSuffix.size()));
  }
}

}  // namespace tarn::bots::isolation::home_layer
