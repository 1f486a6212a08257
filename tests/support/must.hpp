#pragma once
// Stopping a test from a helper that answers a value, where ASSERT_* cannot
// stand: going on would read an error or an empty result as a value.

#include <stdexcept>
#include <string>

namespace test_support {

/// Thrown by `must`; GoogleTest reports it as the running test's failure and
/// ends that test.
struct TestStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Returns when `held` holds something (an `expected` with a value, a set
/// `optional`, a non-null pointer, a true flag); otherwise ends the running test
/// with `what`.
template <typename Held>
void must(const Held& held, const std::string& what) {
  if (!held) throw TestStopped(what);
}

}  // namespace test_support
