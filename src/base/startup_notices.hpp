#pragma once
// What the start had to repair on its own and the user should hear about (a
// damaged database moved aside); the window shows them once it is up.

#include <mutex>
#include <string>
#include <vector>

namespace tarn::startup_notices {

struct StartupNotice {
  std::string title;
  std::string detail;
};

/// The notices of this start, in the order they were added.
class StartupNotices {
 public:
  void add(StartupNotice notice);
  std::vector<StartupNotice> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<StartupNotice> notices_;
};

}  // namespace tarn::startup_notices
