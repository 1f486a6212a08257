#include "core/process_tree.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/unique_fd.hpp"

namespace tarn_core::process_tree {
namespace {

// Parent of each process, read from /proc/<pid>/stat (the name may hold
// spaces and parentheses, so the fields start after the last ")").
std::vector<std::pair<pid_t, pid_t>> process_parents() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    UniqueFd fd(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    char buffer[512];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
    if (got <= 0) continue;
    const std::string_view stat(buffer, static_cast<std::size_t>(got));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) continue;
    // ") S 1234 ..."
    const pid_t parent = static_cast<pid_t>(std::atoi(std::string(stat.substr(close + 4)).c_str()));
    parents.emplace_back(static_cast<pid_t>(std::atoi(name.c_str())), parent);
  }
  return parents;
}

// Every live process descended from `root`, found by reading every process's parent.
std::vector<pid_t> descendants_by_parents(pid_t root) {
  const auto parents = process_parents();
  std::vector<pid_t> found{root};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const auto& [pid, parent] : parents) {
      if (parent == found[next] && std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// Whether the kernel lists each thread's children (/proc/<pid>/task/<tid>/children).
bool children_listed() {
  static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
  return listed;
}

// Appends the ids in `fd` (a children file: ids, each followed by a space) to `into`.
void read_ids(int fd, std::vector<pid_t>& into) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = std::min(rest.find(' '), rest.size());
    pid_t pid = 0;
    const auto [at, error] = std::from_chars(rest.data(), rest.data() + end, pid);
    if (error == std::errc() && at == rest.data() + end && pid > 0) into.push_back(pid);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

// The children of every thread of `pid`; none once it has gone.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    UniqueFd fd(::open((task.path() / "children").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) read_ids(fd.get(), children);
  }
  return children;
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t root) {
  // Without the kernel's lists, every process's parent is read instead.
  if (!children_listed()) return descendants_by_parents(root);
  std::vector<pid_t> found{root};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const pid_t pid : children_of(found[next])) {
      if (std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

void end_descendants(pid_t root) {
  std::vector<pid_t> stopped;
  // A process caught between fork and stop shows up in the next round.
  for (bool grew = true; grew;) {
    grew = false;
    for (const pid_t pid : descendants_of(root)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      ::kill(pid, SIGSTOP);
      stopped.push_back(pid);
      grew = true;
    }
  }
  const pid_t own_group = ::getpgrp();
  for (const pid_t pid : stopped) {
    const pid_t group = ::getpgid(pid);
    if (group > 0 && group != own_group) ::kill(-group, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

void end_tree(pid_t root, bool with_group) {
  ::kill(with_group ? -root : root, SIGSTOP);
  end_descendants(root);
  ::kill(with_group ? -root : root, SIGKILL);
}

}  // namespace tarn_core::process_tree
