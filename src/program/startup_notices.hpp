#pragma once
// What the start had to repair on its own and the user should hear about (a
// damaged database moved aside); the window shows them once it is up.

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "ipc/command_entry.hpp"
#include "ipc/command.hpp"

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

/// `startup_notices`: every notice of this start; empty when nothing was repaired.
std::vector<StartupNotice> startup_notices(ipc::State<StartupNotices> notices);

/// The command list entry of `startup_notices`.
extern const ipc::CommandEntry kStartupNoticesCommand;

}  // namespace tarn::startup_notices

template <>
struct tarn_core::json::Mapping<tarn::startup_notices::StartupNotice> {
  using T = tarn::startup_notices::StartupNotice;
  static constexpr std::string_view name = "StartupNotice";
  static constexpr auto fields = std::tuple{field("title", &T::title), field("detail", &T::detail)};
};
