#pragma once
// Test helper: tests/fakes/github/fake_github.py, the HTTPS stand-in for
// GitHub's REST interface, running for the life of the object. While it lives,
// this test build trusts the authority it made and both GitHub origins lead to it.

#include <string>

#include "core/json.hpp"
#include "support/https_fake.hpp"

namespace test_support {

class GitHubFake : public HttpsFake {
 public:
  GitHubFake() : HttpsFake("github/fake_github.py", "github-fake") {
    point("TARN_TEST_GITHUB_API_ORIGIN", origin());
    point("TARN_TEST_GITHUB_WEB_ORIGIN", origin());
  }

  /// Scripts the answers: keys "METHOD /path?query", "/path?query", "METHOD /path" or "/path".
  bool answer(const tarn_core::json::Object& answers) const {
    return set(tarn_core::json::write(tarn_core::json::Value(tarn_core::json::Object{{"answers", answers}})));
  }
};

}  // namespace test_support
