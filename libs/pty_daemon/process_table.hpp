#pragma once
// One refresh of the system's process table: parent, resident memory and
// processor time of every process, read from /proc.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pty_daemon {

struct ProcessInfo {
  pid_t parent = 0;
  uint64_t memory_bytes = 0;  // resident set
  uint64_t cpu_millis = 0;    // user plus system
};

struct ProcessTable {
  std::unordered_map<pid_t, ProcessInfo> processes;
  std::unordered_map<pid_t, std::vector<pid_t>> children;  // parent -> children
};

namespace process_table {

/// Reads every process once; processes that vanish meanwhile are skipped.
ProcessTable refresh();

/// Parses one /proc/<pid>/stat line (the name may hold spaces and ')').
std::optional<ProcessInfo> parse_stat(std::string_view line, uint64_t page_size, uint64_t ticks_per_second);

}  // namespace process_table

namespace server {

struct TreeUsage {
  uint64_t memory_bytes = 0;
  uint64_t cpu_millis = 0;
};

/// Sums memory and processor time over `pid` and its descendants, each once.
TreeUsage process_tree_usage(const ProcessTable& table, pid_t pid);

}  // namespace server
}  // namespace pty_daemon
