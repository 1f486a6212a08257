/*
 * Holds the installed logger and the maximum level in two atomics, so any thread may check or log
 * without a lock.
 */
#include "core/log.hpp"

namespace tarn_core::log {
namespace {

// Changes at most once, from null to the installed logger, so a loaded pointer stays valid.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Off)};

}  // namespace

bool set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  if (g_logger.compare_exchange_strong(expected, logger.get())) {
    logger.release();  // lives for the rest of the process
    return true;
  }
  return false;
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

Level max_level() { return static_cast<Level>(g_max_level.load()); }

bool would_log(Level level) {
  // With the maximum at Info (3), Debug (4) stops at this first comparison.
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed) &&
         g_logger.load(std::memory_order_acquire) != nullptr;
}

void dispatch(Level level, std::string_view target, std::string_view message) {
  // The maximum level is not consulted here; write checks it through would_log before formatting.
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || !logger->enabled(level, target)) {
    return;
  }
  logger->log(Record{level, target, message});
}

}  // namespace tarn_core::log
