#pragma once
// Which owner each agent session works for in the browser: the terminal
// manager enters a session when it starts one in a worktree and takes it out
// when it ends; the agent entry looks the caller up on every tool call.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "browser/page_owner.hpp"

namespace tarn::browser {

class SessionOwners {
 public:
  /// Enters the session's owner, replacing one it had.
  void register_session(const std::string& session, PageOwner owner);
  /// Takes the session out; an unknown session is nothing.
  void forget_session(const std::string& session);
  /// A copy of the session's owner; none for a session nobody entered.
  std::optional<PageOwner> owner_of(const std::string& session) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, PageOwner, std::less<>> owners_;
};

}  // namespace tarn::browser
