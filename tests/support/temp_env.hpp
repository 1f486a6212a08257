#pragma once
// Every test binary links this: before any test runs, the environment points
// every folder Tarn or an agent program might touch at a fresh temporary tree.

#include <filesystem>
#include <string>

namespace test_support {

/// The temporary root made for this test binary (removed at exit).
const std::filesystem::path& temp_root();

/// A fresh, empty folder below the temporary root, unique per call.
std::filesystem::path make_temp_dir(const std::string& prefix = "t");

/// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

/// Writes text to a file, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);

/// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// The build tree (for locating programs such as tarn-ide in tests).
std::filesystem::path binary_dir();

/// The source tree: fixtures, fakes and the pinned agent programs. The
/// build's own paths live in one compiled file, so that the test files
/// compile alike in every clone and share the compiler cache.
const std::filesystem::path& source_dir();

/// This build's tarn-server, and the scripted stand-in for it.
const std::filesystem::path& server_program();
const std::filesystem::path& fake_server_program();

}  // namespace test_support
