/*
 * Mounts a size-limited tmpfs on a fresh temporary folder, so that one growing file can bring on
 * real out-of-space errors there, and deleting that file makes room again.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "support/temp_env.hpp"

namespace test_support {

std::expected<std::unique_ptr<SmallDisk>, std::string> SmallDisk::mount(std::size_t bytes) {
  const std::filesystem::path root = make_temp_dir("disk");
  const std::string options = fmt::format("size={},mode=0700", bytes);
  if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::unexpected(fmt::format("cannot mount a small tmpfs here ({}); a full disk needs CAP_SYS_ADMIN",
                                       std::strerror(errno)));
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(root));
}

// The lazy unmount detaches the folder even while a file on it is still open, so the removal after
// it meets a plain empty folder.
SmallDisk::~SmallDisk() {
  ::umount2(root_.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void SmallDisk::fill() {
  // Appending lets a second call go on from the end of a filler already there.
  const int fd = ::open((root_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Large blocks first, then single bytes, so not even a partial page is left.
  static const char block[64 * 1024] = {};
  // A write that only partly fits still returns more than zero, so each size repeats until a write
  // fails outright.
  for (std::size_t size : {sizeof block, std::size_t{4096}, std::size_t{1}}) {
    while (::write(fd, block, size) > 0) {
    }
  }
  ::fsync(fd);
  ::close(fd);
}

void SmallDisk::free_space() { ::unlink((root_ / "filler").c_str()); }

}  // namespace test_support
