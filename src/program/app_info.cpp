/*
 * Answers `app_info` with owned copies of the package constants; its command entry is
 * constant-initialized, before any dynamic initializer runs.
 */
#include "program/app_info.hpp"

#include "base/package_details.hpp"
#include "ipc/command.hpp"

namespace tarn::app_info {

AppInfo app_info() {
  return AppInfo{std::string(kPackageDetails.package_name), std::string(kPackageDetails.version_text)};
}

constinit const ipc::CommandEntry kAppInfoCommand =
    ipc::command<&app_info>({.name = "app_info", .run = ipc::RunMode::InPlace, .bare_answer = true});

}  // namespace tarn::app_info
