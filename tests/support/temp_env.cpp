/*
 * Gives the test binary one temporary root and points the home and configuration variables into it
 * before the first test runs. The root is made on first use, and the folders tests ask for lie
 * below it. When the tests are over, the whole tree is removed.
 */
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace test_support {
namespace fs = std::filesystem;

namespace {

fs::path create_root() {
  // mkdtemp writes the unique name over the six X characters, so the pattern must be a writable
  // string.
  std::string pattern = (fs::temp_directory_path() / "tarn-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  return fs::path(pattern);
}

class IsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path& root = temp_root();
    const std::pair<const char*, const char*> dirs[] = {
        {"HOME", "home"},
        {"TARN_HOME", "home/.tarn"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"CLAUDE_CONFIG_DIR", "home/.claude"},
        {"CODEX_HOME", "home/.codex"},
        {"OPENCODE_CONFIG_DIR", "home/.config/opencode"},
    };
    for (const auto& [name, sub] : dirs) {
      fs::path dir = root / sub;
      fs::create_directories(dir);
      setenv(name, dir.c_str(), 1);
    }
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(temp_root(), ignored);
  }
};

// Initialised before main, so GoogleTest knows the environment by the time it runs the tests;
// GoogleTest owns and deletes the object.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new IsolatedEnvironment);

}  // namespace

const fs::path& temp_root() {
  static const fs::path root = create_root();
  return root;
}

fs::path make_temp_dir(const std::string& prefix) {
  // One counter serves all prefixes: "disk" and then "t" give disk-0 and t-1.
  static std::atomic<int> counter{0};
  fs::path dir = temp_root() / "dirs" / (prefix + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(dir);
  return dir;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. The flag tells a variable set to empty text from an unset one.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Nested objects for one name must end in reverse order, or an inner value comes back last.
ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

fs::path binary_dir() {
  // Read on each call, so the variable overrides the compiled-in path at run time.
  if (const char* dir = std::getenv("TARN_TEST_BINARY_DIR")) {
    return dir;
  }
  return TARN_BUILD_DIR;
}

const fs::path& source_dir() {
  static const fs::path dir = TARN_SOURCE_DIR;
  return dir;
}

const fs::path& server_program() {
  static const fs::path program = TARN_SERVER_PROGRAM;
  return program;
}

const fs::path& fake_server_program() {
  static const fs::path program = TARN_FAKE_SERVER_PROGRAM;
  return program;
}

}  // namespace test_support
