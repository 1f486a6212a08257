#pragma once
// Test helper: tests/fakes/mcp_oauth/fake_mcp_oauth.py, the HTTPS stand-in for
// a hosted MCP server with its OAuth sign-in, running for the life of the
// object. While it lives, this test build trusts the authority it made and
// the Linear and Sentry origins lead to it (its "provider" setting picks
// which one's paths its documents name).

#include <string>

#include "core/json.hpp"
#include "support/https_fake.hpp"

namespace test_support {

class McpOAuthFake : public HttpsFake {
 public:
  McpOAuthFake() : HttpsFake("mcp_oauth/fake_mcp_oauth.py", "mcp-oauth-fake") {
    point("TARN_TEST_LINEAR_MCP_ORIGIN", origin());
    point("TARN_TEST_SENTRY_MCP_ORIGIN", origin());
  }

  /// What the fake holds: "clients", "exchanges" (challenge, verifier,
  /// matched), "access", "refresh", "revoked" ([hint, token] pairs).
  tarn_core::json::Object state() const {
    auto answer = get_json("/_fake/state");
    if (!answer || !answer->is_object()) return {};
    return *answer->as_object();
  }
};

}  // namespace test_support
