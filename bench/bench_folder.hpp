#pragma once
// A scratch folder for one benchmark run, made at first use and removed
// when the program exits.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarn_bench {

/// The run's own empty folder under the system's temporary folder.
inline const std::filesystem::path& bench_folder() {
  // Never destroyed, so the clean-up at exit can still read it.
  static const std::filesystem::path* root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
    return made;
  }();
  return *root;
}

}  // namespace tarn_bench
