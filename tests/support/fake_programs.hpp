#pragma once
// Test helper: a fresh folder first on PATH for the life of the object, to
// hold the shared fakes of tests/fakes, real programs or a test's own scripts.

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace test_support {

/// The shared fake programs (fake agents, gh, the fake model server).
inline std::filesystem::path fakes_dir() { return test_support::source_dir() / "tests/fakes"; }

class FakePrograms {
 public:
  /// PATH becomes the new folder followed by `rest` (the system's folders by default).
  explicit FakePrograms(const std::string& rest = "/usr/bin:/bin")
      : folder_(make_temp_dir("bin")), search_(folder_.string() + ":" + rest), path_("PATH", search_.c_str()) {}

  const std::filesystem::path& folder() const { return folder_; }

  /// Puts `target` (the shared fake of that name by default) on PATH as `name`.
  void link(const std::string& name, const std::filesystem::path& target = {}) {
    std::filesystem::create_symlink(target.empty() ? fakes_dir() / name : target, folder_ / name);
  }

  /// Puts an executable script `name` holding `text` on PATH.
  void script(const std::string& name, const std::string& text) {
    write_file(folder_ / name, text);
    std::filesystem::permissions(folder_ / name, std::filesystem::perms::owner_all);
  }

 private:
  std::filesystem::path folder_;
  std::string search_;
  ScopedEnv path_;
};

}  // namespace test_support
