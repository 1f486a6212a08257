#pragma once
// Test helper: what a test needs of the machine. A program that scripts/setup
// installs is never a reason to skip: without it the test fails and names it.
// A condition setup cannot give (root, a display, a disk small enough to
// fill) skips the test on a developer's machine and fails it in CI, which
// always has it.

#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

/// The first of `programs` that is missing: a name not found on PATH, or an
/// absolute path that does not exist. None when all are there.
std::optional<std::string> missing_program(std::initializer_list<std::string_view> programs);

/// Whether this is a CI run: CI is set to anything but "", "0" or "false".
bool in_ci();

}  // namespace test_support

/// Fails the test unless each program is there (the names or absolute paths).
#define TARN_NEED_PROGRAMS(...)                                                              \
  if (const auto tarn_missing_ = ::test_support::missing_program({__VA_ARGS__}); !tarn_missing_) { \
  } else                                                                                     \
    GTEST_FAIL() << *tarn_missing_ << " is missing; scripts/setup installs it"

/// Fails the test unless `present` holds for `what`, a thing scripts/setup puts in place.
#define TARN_NEED_INSTALLED(present, what) \
  if (present) {                           \
  } else                                   \
    GTEST_FAIL() << what << " is missing; scripts/setup installs it"

/// Skips the test unless `condition` holds, saying `why`; in CI it fails instead.
#define TARN_NEED(condition, why)                                              \
  if (condition) {                                                             \
  } else if (::test_support::in_ci())                                          \
    GTEST_FAIL() << "this test " << why << ", which CI always has";            \
  else                                                                         \
    GTEST_SKIP() << "this test " << why

/// Skips the test unless it runs as root (CI does).
#define TARN_NEED_ROOT() TARN_NEED(::geteuid() == 0, "needs root")
