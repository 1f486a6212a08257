#pragma once
// The log of a test's own child process (EXPECT_EXIT with the "threadsafe"
// style runs the test again in a fresh process): there the process logger is
// still free, so the child opens the log in a folder of its own and hands
// what it holds to the parent, which matches the line it wants.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace test_support {

/// Waits up to 10 s for `<home>/logs/tarn.log` to hold `needle`, writes the
/// log to standard error and ends the process at once with status 0 (its
/// threads still run: no exit handlers).
[[noreturn]] inline void hand_log_to_parent(const std::filesystem::path& home, std::string_view needle) {
  const std::filesystem::path log = home / "logs" / "tarn.log";
  (void)wait_for([&] { return read_file(log).find(needle) != std::string::npos; });
  const std::string text = read_file(log);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace test_support
