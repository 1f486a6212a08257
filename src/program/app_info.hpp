#pragma once
// The `app_info` command: the program's name and version, fixed at build time.

#include <string>
#include <tuple>

#include "core/json_record.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::app_info {

struct AppInfo {
  std::string name;
  std::string version;
};

/// The package's name and version; cannot fail, reads only constants.
AppInfo app_info();

/// The command list entry of `app_info`.
extern const ipc::CommandEntry kAppInfoCommand;

}  // namespace tarn::app_info

template <>
struct tarn_core::json::Mapping<tarn::app_info::AppInfo> {
  static constexpr std::string_view name = "AppInfo";
  static constexpr auto fields = std::tuple{
      field("name", &tarn::app_info::AppInfo::name),
      field("version", &tarn::app_info::AppInfo::version),
  };
};
