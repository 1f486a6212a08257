#pragma once
// Reading a file of /proc whole in a test. A process can end while its file
// is read, and the read then fails with ESRCH, which a stream iterator turns
// into an exception: here it ends the text instead.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

/// The bytes of `path` that could be read; empty when it cannot be opened.
inline std::string proc_text(const std::filesystem::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

/// True while `pid` is a live process: not gone, not a zombie waiting for
/// its parent to reap it.
inline bool process_alive(pid_t pid) {
  const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

/// The descriptors `pid` has open, by number.
inline std::vector<int> open_descriptors(pid_t pid) {
  std::vector<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    fds.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

/// This process's descriptors that a program it starts would inherit, with
/// what each is ("socket:[123]", a path), leaving out those in `known`.
inline std::vector<std::string> inheritable_descriptors(const std::vector<int>& known = {}) {
  std::vector<std::string> found;
  for (const int fd : open_descriptors(::getpid())) {
    if (fd <= 2 || std::find(known.begin(), known.end(), fd) != known.end()) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    found.push_back(std::to_string(fd) + " " + target.string());
  }
  return found;
}

/// The names of this process's threads.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name = proc_text(task.path() / "comm");
    if (name.ends_with('\n')) name.pop_back();
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace test_support
