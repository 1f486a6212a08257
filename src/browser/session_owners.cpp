/*
 * Holds one map from session to owner behind a mutex, which each call takes for its whole body, so
 * calls may come from different threads.
 */
#include "browser/session_owners.hpp"

namespace tarn::browser {

void SessionOwners::register_session(const std::string& session, PageOwner owner) {
  std::lock_guard hold(lock_);
  owners_.insert_or_assign(session, std::move(owner));
}

void SessionOwners::forget_session(const std::string& session) {
  std::lock_guard hold(lock_);
  owners_.erase(session);
}

std::optional<PageOwner> SessionOwners::owner_of(const std::string& session) const {
  std::lock_guard hold(lock_);
  auto found = owners_.find(session);
  if (found == owners_.end()) return std::nullopt;
  // Copied before the lock is released.
  return found->second;
}

}  // namespace tarn::browser
