#pragma once
// Which providers to read again, the readings run side by side, and the last
// reading of each kept for 60 seconds so the footer's polls start no program.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "usage/cli_probe.hpp"
#include "usage/plan_usage.hpp"

namespace tarn::usage {

/// How long a reading may take before it counts as not answered.
inline constexpr std::chrono::milliseconds kReadingLimit = std::chrono::seconds(20);
/// How long a kept reading is answered without reading again.
inline constexpr std::chrono::milliseconds kFreshFor = std::chrono::seconds(60);

class PlanUsageService {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  PlanUsageService(CliCommand codex, CliCommand claude, std::chrono::milliseconds reading_limit = kReadingLimit,
                   Clock clock = [] { return std::chrono::steady_clock::now(); });

  /// The records of `providers`, in their order: fresh ones from the cache,
  /// the rest (all with `force`) read again at the same time. Calls run one
  /// after another. Throws when a reader thread cannot be started.
  std::vector<PlanUsage> read_plan_usage(const std::vector<HarnessId>& providers, bool force);

  /// One reading of one provider; none for a provider that cannot be read.
  std::optional<PlanUsage> read_harness_usage(HarnessId harness) const;

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched_at;
    std::optional<PlanUsage> reading;
  };
  CliCommand codex_;
  CliCommand claude_;
  std::chrono::milliseconds reading_limit_;
  Clock clock_;
  std::mutex cache_mutex_;  // held for a whole refresh
  std::map<HarnessId, Entry> cache_;
};

/// The service setup registers, with an empty cache.
std::shared_ptr<PlanUsageService> new_plan_usage_service(CliCommand codex, CliCommand claude);

}  // namespace tarn::usage
