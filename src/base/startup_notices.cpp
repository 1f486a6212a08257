/*
 * Appends and copies under one mutex, so list returns a snapshot that later additions do not
 * change.
 */
#include "base/startup_notices.hpp"

namespace tarn::startup_notices {

void StartupNotices::add(StartupNotice notice) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(notice));
}

std::vector<StartupNotice> StartupNotices::list() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

}  // namespace tarn::startup_notices
