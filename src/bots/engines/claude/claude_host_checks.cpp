#include "bots/engines/claude/claude_host_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tarn::bots::claude {

namespace {

bool private_to_this_user(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

HostCheck check_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !private_to_this_user(info)) {
    return HostCheck::NeedsPrivateHost;
  }
  return HostCheck::Ok;
}

HostCheck check_private_file(int fd) {
  struct stat info {};
  // A second link could let another account reach the same bytes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !private_to_this_user(info) || info.st_nlink != 1) {
    return HostCheck::NeedsPrivateHost;
  }
  return HostCheck::Ok;
}

}  // namespace tarn::bots::claude
