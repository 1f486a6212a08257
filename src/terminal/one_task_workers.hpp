#pragma once
// The terminals started under a one-task host grant. Such a grant covered one
// start only, so these are never restored and a restart closes them; the
// bots keep the list and register this reader at setup.

#include <expected>
#include <set>
#include <string>

namespace tarn::terminal {

class OneTaskWorkers {
 public:
  virtual ~OneTaskWorkers() = default;
  /// The session ids of the one-task workers, or why they cannot be read.
  virtual std::expected<std::set<std::string>, std::string> load() const = 0;
  /// Drops the id from the list (an id not there is no error), or why it could not.
  virtual std::expected<void, std::string> forget(const std::string& id) const = 0;
};

}  // namespace tarn::terminal
