/*
 * Answers plan-usage requests from a cache and refreshes the stale providers in parallel, one
 * thread for each. read_plan_usage picks the providers to read, joins their threads, stores the
 * results and builds the answer from the cache. The cache mutex is held all the way through, so a
 * second caller waits for the running readings and can then use their results.
 */
#include "usage/plan_usage_service.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "usage/claude_usage.hpp"
#include "usage/codex_usage.hpp"

namespace tarn::usage {
namespace {

std::chrono::milliseconds reading_limit_in_force() {
#ifdef TARN_TEST_OVERRIDES
  // Lets the whole-app tests see a silent program time out without waiting 20 s.
  if (const char* set = std::getenv("TARN_TEST_PLAN_USAGE_LIMIT_MS"); set != nullptr && *set != '\0') {
    return std::chrono::milliseconds(std::strtoul(set, nullptr, 10));
  }
#endif
  return kReadingLimit;
}

}  // namespace

PlanUsageService::PlanUsageService(CliCommand codex, CliCommand claude, std::chrono::milliseconds reading_limit,
                                   Clock clock)
    : codex_(std::move(codex)), claude_(std::move(claude)), reading_limit_(reading_limit), clock_(std::move(clock)) {}

std::optional<PlanUsage> PlanUsageService::read_harness_usage(HarnessId harness) const {
  switch (harness) {
    case HarnessId::Claude:
      return claude_usage::probe_plan_usage(claude_, reading_limit_);
    case HarnessId::Codex:
      return codex_usage::read_rate_limits(codex_, reading_limit_);
    default:
      return std::nullopt;
  }
}

std::vector<PlanUsage> PlanUsageService::read_plan_usage(const std::vector<HarnessId>& providers, bool force) {
  std::lock_guard lock(cache_mutex_);
  std::vector<HarnessId> selected;
  const auto now = clock_();
  for (HarnessId harness : providers) {
    auto found = cache_.find(harness);
    // An entry exactly kFreshFor old is already stale.
    const bool stale = found == cache_.end() || now - found->second.fetched_at >= kFreshFor;
    // The search keeps a provider listed twice from being read twice, also when force is set.
    if ((force || stale) && std::find(selected.begin(), selected.end(), harness) == selected.end()) {
      selected.push_back(harness);
    }
  }

  // Sized before the threads start and not resized while they run, so each writes its own element
  // without a lock.
  std::vector<std::optional<PlanUsage>> results(selected.size());
  std::vector<std::thread> readers;
  readers.reserve(selected.size());
  try {
    for (std::size_t i = 0; i < selected.size(); ++i) {
      readers.emplace_back([this, &results, harness = selected[i], i] {
        // An exception that left the thread's function would end the process.
        try {
          results[i] = read_harness_usage(harness);
        } catch (...) {
          results[i].reset();  // an abnormal end counts as no reading
        }
      });
    }
  } catch (...) {
    // The readings already started run to their end and are dropped; the cache stays.
    for (auto& reader : readers) reader.join();
    throw;
  }
  for (auto& reader : readers) reader.join();

  // The clock is read again, so a slow reading does not use up its own time in the cache.
  const auto stored_at = clock_();
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // An empty result is stored as well, so a provider without a record is not tried again until
    // the entry is stale or force is set.
    cache_[selected[i]] = Entry{stored_at, std::move(results[i])};
  }
  std::vector<PlanUsage> answer;
  // The answer follows the order of the request, and providers without a reading are left out.
  for (HarnessId harness : providers) {
    auto found = cache_.find(harness);
    if (found != cache_.end() && found->second.reading) answer.push_back(*found->second.reading);
  }
  return answer;
}

std::shared_ptr<PlanUsageService> new_plan_usage_service(CliCommand codex, CliCommand claude) {
  return std::make_shared<PlanUsageService>(std::move(codex), std::move(claude), reading_limit_in_force());
}

}  // namespace tarn::usage
