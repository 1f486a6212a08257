#include "pty_daemon/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <unordered_set>

namespace pty_daemon {

namespace process_table {

namespace {

std::vector<std::string_view> fields_after_name(std::string_view line) {
  std::vector<std::string_view> fields;
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return fields;
  std::string_view rest = line.substr(close + 1);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n' || rest[i] == '\t')) ++i;
    const size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n' && rest[i] != '\t') ++i;
    if (i > start) fields.push_back(rest.substr(start, i - start));
  }
  return fields;
}

template <typename N>
std::optional<N> number(std::string_view text) {
  N value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool read_small_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(1024);
  const ssize_t got = ::read(fd, out.data(), out.size());
  ::close(fd);
  if (got <= 0) return false;
  out.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace

std::optional<ProcessInfo> parse_stat(std::string_view line, uint64_t page_size, uint64_t ticks_per_second) {
  // After the name: state(3) ppid(4) ... utime(14) stime(15) ... rss(24).
  const auto f = fields_after_name(line);
  if (f.size() < 22) return std::nullopt;
  const auto parent = number<pid_t>(f[1]);
  const auto utime = number<uint64_t>(f[11]);
  const auto stime = number<uint64_t>(f[12]);
  const auto rss = number<int64_t>(f[21]);
  if (!parent || !utime || !stime || !rss || ticks_per_second == 0) return std::nullopt;
  ProcessInfo info;
  info.parent = *parent;
  info.memory_bytes = *rss > 0 ? static_cast<uint64_t>(*rss) * page_size : 0;
  info.cpu_millis = (*utime + *stime) * 1000 / ticks_per_second;
  return info;
}

ProcessTable refresh() {
  ProcessTable table;
  const uint64_t page_size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return table;
  std::string text;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = number<pid_t>(entry->d_name);
    if (!pid) continue;
    if (!read_small_file("/proc/" + std::string(entry->d_name) + "/stat", text)) continue;
    if (auto info = parse_stat(text, page_size, ticks)) {
      table.processes.emplace(*pid, *info);
      table.children[info->parent].push_back(*pid);
    }
  }
  ::closedir(dir);
  return table;
}

}  // namespace process_table

namespace server {

TreeUsage process_tree_usage(const ProcessTable& table, pid_t pid) {
  TreeUsage sum;
  std::vector<pid_t> stack{pid};
  std::unordered_set<pid_t> seen;
  while (!stack.empty()) {
    const pid_t current = stack.back();
    stack.pop_back();
    if (!seen.insert(current).second) continue;
    if (auto it = table.processes.find(current); it != table.processes.end()) {
      sum.memory_bytes += it->second.memory_bytes;
      sum.cpu_millis += it->second.cpu_millis;
    }
    if (auto it = table.children.find(current); it != table.children.end()) {
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
  }
  return sum;
}

}  // namespace server
}  // namespace pty_daemon
