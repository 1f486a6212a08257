/*
 * Checks the file system, PATH and environment for the macros that fail or skip tests.
 */
#include "support/machine_needs.hpp"

#include <cstdlib>

#include "core/process.hpp"

namespace test_support {

std::optional<std::string> missing_program(std::initializer_list<std::string_view> programs) {
  for (std::string_view program : programs) {
    // A leading slash selects the direct check, which also demands execute permission.
    const bool there = program.starts_with('/') ? ::access(std::string(program).c_str(), X_OK) == 0
                                                : tarn_core::process::on_path(program);
    if (!there) return std::string(program);
  }
  return std::nullopt;
}

bool in_ci() {
  const char* value = std::getenv("CI");
  if (!value) return false;
  const std::string_view text(value);
  // The match is exact, so "False" or "no" still counts as CI.
  return !text.empty() && text != "0" && text != "false";
}

}  // namespace test_support
