#include "base/start_failure.hpp"

#include <cstdio>
#include <string>

#include "base/app_log.hpp"
#include "base/home_folder.hpp"
#include "core/log.hpp"

namespace tarn {

void report_start_failure(std::string_view reason) {
  const std::string line = "tarn: " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
  // The log opens with the setup, which an early failure never reaches.
  if (const auto home = user_home()) (void)open_app_log(home_folder(*home));
  tarn_core::log::error("tarn_ide_lib", "the desktop did not start: {}", reason);
}

}  // namespace tarn
