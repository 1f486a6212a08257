/*
 * Checks ownership and permissions of what the host opens, and takes the lock that keeps a profile
 * to one running service. Files are opened first and examined through the descriptor, so the file
 * that was checked is the one that is read or locked.
 */
#include "bots/headless/host_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "bots/triggers/job_queue.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

namespace {

// Mode 0640 leaves the group read bit after the mask and fails; 0600 leaves nothing and passes.
bool private_to(const struct stat& info, uid_t uid) {
  return info.st_uid == uid && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool private_file(int fd, uid_t uid) {
  struct stat info {};
  // A second link could let another account reach the same bytes.
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && private_to(info, uid);
}

}  // namespace

// O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
// refuses. An empty file gives an empty string, not nullopt.
std::optional<std::string> read_private_file(const fs::path& path, uid_t uid, std::size_t limit) {
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || !private_file(fd.get(), uid)) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  // The loop goes on at exactly the limit so that one more read can tell end of file from excess:
  // 65536 bytes return, 65537 leave the loop.
  while (bytes.size() <= limit) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::nullopt;  // more than the limit
}

HostResult<void> check_owned_dir(const fs::path& path, uid_t uid) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return host_error(HostErrorKind::UnsafeProfile);
  }
  return {};
}

HostResult<fs::path> check_claude_executable(const fs::path& path, uid_t uid) {
  if (!path.is_absolute()) return host_error(HostErrorKind::ClaudeNotSelected);
  std::error_code failed;
  // Links are resolved before the tests, and the resolved path is returned, so the caller starts
  // the program that was examined and not the link.
  const fs::path canonical = fs::canonical(path, failed);
  struct stat info {};
  if (failed || ::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0 ||
      (info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0 || (info.st_uid != 0 && info.st_uid != uid)) {
    return host_error(HostErrorKind::ClaudeNotSelected);
  }
  return canonical;
}

// The lock lives as long as the returned descriptor, so the caller must keep it while the service
// runs. The file's presence means nothing by itself. O_CLOEXEC keeps started programs from
// inheriting the lock.
HostResult<tarn_core::UniqueFd> acquire_runner_lock(const fs::path& profile, uid_t uid) {
  const fs::path file = profile / bot_triggers::kRunnerLockFile;
  tarn_core::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0 || !private_file(fd.get(), uid)) return host_error(HostErrorKind::UnsafeProfile);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return host_error(errno == EWOULDBLOCK ? HostErrorKind::AlreadyRunning : HostErrorKind::UnsafeProfile);
  }
  return fd;
}

}  // namespace tarn::bots::trigger_headless
