#pragma once
// Keeps Chromium under the desktop's memory ceiling, so that a page that
// keeps allocating is stopped before the machine runs out. Where a cgroup v2
// group with the memory controller can be made beside the host's own group,
// the host moves into it before it starts Chromium, and the kernel stops the
// process that takes the group over `memory.max` (swap kept out, so it does
// not crawl there first). Elsewhere a watchdog sums the memory of Chromium's
// processes from /proc and kills the renderer that uses the most once they
// are over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarn_browser_host {

/// What a process of Chromium uses of the memory the ceiling counts: its
/// private (anonymous) pages and the shared memory it maps, in bytes; none
/// once it has gone.
std::optional<std::uint64_t> process_memory(int pid);

/// The living processes whose process group is `group`.
std::vector<int> group_members(int group);

/// `group_members` for a watchdog that asks again and again: a process seen
/// outside the group is not read again while its number stays listed, except
/// at a full look every 30 seconds.
class GroupFinder {
 public:
  using Clock = std::chrono::steady_clock;
  /// The living processes of `group` at `now`.
  std::vector<int> members(int group, Clock::time_point now);

 private:
  std::unordered_set<int> outside_;
  Clock::time_point next_full_{};
};

class MemoryCeiling {
 public:
  using Clock = std::chrono::steady_clock;

  /// Moves this process into a cgroup of its own when one can be made, so
  /// that what it starts afterwards lies in it too; otherwise the watchdog
  /// will follow the processes. No limit holds until `set_limit`.
  MemoryCeiling();
  /// Moves back to the group it came from and removes its own.
  ~MemoryCeiling();
  MemoryCeiling(const MemoryCeiling&) = delete;
  MemoryCeiling& operator=(const MemoryCeiling&) = delete;

  /// The process group the watchdog follows: Chromium's.
  void follow(int group) { group_ = group; }
  /// The ceiling in MiB, at once; 0 lifts it.
  void set_limit(std::uint32_t mib);
  std::uint32_t limit_mib() const { return limit_mib_; }
  /// Whether the kernel keeps the ceiling (a cgroup), not the watchdog.
  bool in_cgroup() const { return !cgroup_.empty(); }

  /// When the watchdog looks next; none without a limit or in a cgroup.
  std::optional<Clock::time_point> next_check() const;
  /// The watchdog's look once due: over the ceiling, the renderer that uses
  /// the most is killed.
  void check(Clock::time_point now);
  /// Whether a process of Chromium was stopped for memory in the last few
  /// seconds: killed by the watchdog, or counted by the cgroup's kills.
  bool stopped_lately(Clock::time_point now);

 private:
  void rescan(Clock::time_point now);

  std::filesystem::path cgroup_;  // ours, when one was made
  std::filesystem::path origin_;  // the group this process came from
  std::uint64_t cgroup_kills_ = 0;
  int group_ = 0;
  std::uint32_t limit_mib_ = 0;
  std::optional<Clock::time_point> last_stop_;
  Clock::time_point next_check_{};
  Clock::time_point next_scan_{};
  GroupFinder finder_;
  std::vector<int> members_;
  std::set<int> renderers_;
  std::set<int> killed_;  // dying: neither counted nor picked again
};

}  // namespace tarn_browser_host
