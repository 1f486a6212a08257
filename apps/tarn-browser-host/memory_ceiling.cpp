#include "memory_ceiling.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_set>

namespace tarn_browser_host {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sampled often while the processes are past half the ceiling, seldom below.
constexpr auto kCloseLook = 250ms;
constexpr auto kFarLook = 1s;
// New processes (a page's renderer) are found at most this late.
constexpr auto kRescan = 2s;
// A number the system gave out again between two looks, to one of Chromium's
// processes, is found at most this late.
constexpr auto kFullLook = 30s;
// A crash this soon after a stop for memory is taken as that stop; a loaded
// machine can take seconds to tell of the renderer's end.
constexpr auto kStopWindow = 15s;

// The bytes that could be read. A process can end while its /proc file is
// read (ESRCH), which a stream iterator would throw out of the host.
std::string read_file(const fs::path& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

/// The value of a "name N" line of a cgroup's key-value file.
std::uint64_t key_value(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string key;
  std::uint64_t value = 0;
  while (lines >> key >> value) {
    if (key == name) return value;
  }
  return 0;
}

struct OwnGroup {
  fs::path folder;
  bool root = false;
};

/// This process's cgroup v2 group as a folder: its path in /proc/self/cgroup
/// under the mount point of the cgroup2 file system. None without one.
std::optional<OwnGroup> own_cgroup() {
  std::string relative;
  {
    std::istringstream lines(read_file("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("0::")) relative = line.substr(3);
    }
  }
  if (relative.empty()) return std::nullopt;
  std::istringstream mounts(read_file("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (root != "/") continue;
    return OwnGroup{fs::path(point) / fs::path(relative).relative_path(), relative == "/"};
  }
  return std::nullopt;
}

bool has_word(const std::string& text, std::string_view word) {
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (w == word) return true;
  }
  return false;
}

/// The process's state letter and process group from /proc/<pid>/stat; none once it has gone.
std::optional<std::pair<char, int>> state_and_group(int pid) {
  const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  int parent = 0, pgrp = 0;
  if (!(rest >> state >> parent >> pgrp)) return std::nullopt;
  return std::pair(state, pgrp);
}

/// Every process number /proc lists now.
std::vector<int> listed_processes() {
  std::vector<int> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace

std::optional<std::uint64_t> process_memory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  std::uint64_t kib = 0;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:") || line.starts_with("RssShmem:")) {
      kib += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      found = true;
    }
  }
  // A zombie's memory is already free: it has no such lines.
  if (!found) return std::nullopt;
  return kib * 1024;
}

std::vector<int> group_members(int group) {
  std::vector<int> found;
  for (int pid : listed_processes()) {
    const auto read = state_and_group(pid);
    if (read && read->second == group && read->first != 'Z') found.push_back(pid);
  }
  return found;
}

std::vector<int> GroupFinder::members(int group, Clock::time_point now) {
  // A process outside the group is read once: on a machine of hundreds of
  // processes, reading each one's state at every look would cost the host
  // more than a page standing still costs Chromium.
  if (now >= next_full_) {
    outside_.clear();
    next_full_ = now + kFullLook;
  }
  std::vector<int> found;
  std::unordered_set<int> outside;
  for (int pid : listed_processes()) {
    if (outside_.contains(pid)) {
      outside.insert(pid);
      continue;
    }
    const auto read = state_and_group(pid);
    if (!read) continue;
    if (read->second != group) {
      outside.insert(pid);
    } else if (read->first != 'Z') {
      found.push_back(pid);
    }
  }
  // Numbers that left /proc may come back as new processes: they are read then.
  outside_ = std::move(outside);
  return found;
}

MemoryCeiling::MemoryCeiling() {
  const auto own = own_cgroup();
  if (!own) return;
  // A group that holds processes cannot share a controller with groups below
  // it, so ours goes beside the host's own (the root may hold both).
  const fs::path parent = own->root ? own->folder : own->folder.parent_path();
  if (!has_word(read_file(parent / "cgroup.subtree_control"), "memory")) return;
  // Groups of hosts that were killed are empty now; removing a group that
  // still holds a process fails, so live hosts keep theirs.
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("tarn-browser-")) ::rmdir(it->path().c_str());
  }
  const fs::path mine = parent / ("tarn-browser-" + std::to_string(::getpid()));
  if (::mkdir(mine.c_str(), 0755) != 0) return;
  // Without swap the kernel stops the process at the ceiling instead of
  // paging the whole group out first; a kernel without swap has no such file.
  (void)write_file(mine / "memory.swap.max", "0");
  if (!write_file(mine / "cgroup.procs", std::to_string(::getpid()))) {
    ::rmdir(mine.c_str());
    return;
  }
  cgroup_ = mine;
  origin_ = own->folder;
}

MemoryCeiling::~MemoryCeiling() {
  if (cgroup_.empty()) return;
  (void)write_file(origin_ / "cgroup.procs", std::to_string(::getpid()));
  ::rmdir(cgroup_.c_str());
}

void MemoryCeiling::set_limit(std::uint32_t mib) {
  limit_mib_ = mib;
  if (!cgroup_.empty()) {
    const std::string value = mib == 0 ? std::string("max") : std::to_string(std::uint64_t(mib) << 20);
    if (!write_file(cgroup_ / "memory.max", value)) {
      std::fprintf(stderr, "tarn-browser-host: could not set memory.max of %s: %s\n", cgroup_.c_str(),
                   std::strerror(errno));
    }
    return;
  }
  next_check_ = Clock::now();
}

std::optional<MemoryCeiling::Clock::time_point> MemoryCeiling::next_check() const {
  if (limit_mib_ == 0 || !cgroup_.empty() || group_ <= 0) return std::nullopt;
  return next_check_;
}

void MemoryCeiling::rescan(Clock::time_point now) {
  members_ = finder_.members(group_, now);
  std::set<int> renderers;
  for (int pid : members_) {
    if (renderers_.contains(pid)) {
      renderers.insert(pid);
      continue;
    }
    std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find(" --type=renderer") != std::string::npos) renderers.insert(pid);
  }
  renderers_ = std::move(renderers);
  std::erase_if(killed_, [&](int pid) { return std::find(members_.begin(), members_.end(), pid) == members_.end(); });
  next_scan_ = now + kRescan;
}

void MemoryCeiling::check(Clock::time_point now) {
  if (!next_check() || now < next_check_) return;
  if (now >= next_scan_) rescan(now);
  const std::uint64_t limit = std::uint64_t(limit_mib_) << 20;
  std::uint64_t total = 0, largest = 0;
  int biggest = 0;
  for (int pid : members_) {
    if (killed_.contains(pid)) continue;
    const auto used = process_memory(pid);
    if (!used) continue;
    total += *used;
    if (renderers_.contains(pid) && *used > largest) {
      largest = *used;
      biggest = pid;
    }
  }
  if (total > limit && biggest > 0 && ::kill(biggest, SIGKILL) == 0) {
    std::fprintf(stderr, "tarn-browser-host: Chromium used %llu MiB of %u; stopped the renderer %d (%llu MiB)\n",
                 static_cast<unsigned long long>(total >> 20), limit_mib_, biggest,
                 static_cast<unsigned long long>(largest >> 20));
    killed_.insert(biggest);
    last_stop_ = now;
  }
  next_check_ = now + (total > limit / 2 ? kCloseLook : kFarLook);
}

bool MemoryCeiling::stopped_lately(Clock::time_point now) {
  if (!cgroup_.empty()) {
    const std::uint64_t kills = key_value(read_file(cgroup_ / "memory.events"), "oom_kill");
    if (kills > cgroup_kills_) {
      cgroup_kills_ = kills;
      last_stop_ = now;
    }
  }
  return last_stop_ && now - *last_stop_ <= kStopWindow;
}

}  // namespace tarn_browser_host
