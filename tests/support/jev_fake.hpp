#pragma once
// Test helper: tests/fakes/jev/fake_jev.py, the HTTPS stand-in for the Jev
// decision service, running for the life of the object. While it lives, this
// test build trusts the authority it made and the Jev origin leads to it.

#include <string_view>

#include "support/https_fake.hpp"

namespace test_support {

class JevFake : public HttpsFake {
 public:
  /// The key the fake accepts unless a test sets another.
  static constexpr std::string_view kKey = "test-jev-key";

  JevFake() : HttpsFake("jev/fake_jev.py", "jev-fake") { point("TARN_TEST_JEV_ORIGIN", origin()); }
};

}  // namespace test_support
