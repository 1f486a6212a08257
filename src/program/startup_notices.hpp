#pragma once
// The command that hands the window what the start had to repair on its own.

#include <tuple>
#include <vector>

#include "base/startup_notices.hpp"
#include "core/json_record.hpp"
#include "ipc/command_entry.hpp"
#include "ipc/command.hpp"

namespace tarn::startup_notices {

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
