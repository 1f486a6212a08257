#pragma once
// Test helper: tests/fakes/mcp_oauth/fake_mcp_oauth.py, the HTTPS stand-in for
// a hosted MCP server with its OAuth sign-in, running for the life of the
// object. While it lives, this test build trusts the authority it made and
// the Linear and Sentry origins lead to it (its "provider" setting picks
// which one's paths its documents name).

#include <string>
#include <string_view>

#include "base/http_exchange.hpp"
#include "core/json.hpp"
#include "support/https_fake.hpp"

namespace test_support {

class McpOAuthFake : public HttpsFake {
 public:
  McpOAuthFake() : HttpsFake("mcp_oauth/fake_mcp_oauth.py", "mcp-oauth-fake") {
    point("TARN_TEST_LINEAR_MCP_ORIGIN", origin());
    point("TARN_TEST_SENTRY_MCP_ORIGIN", origin());
  }

  /// A token answer issued for `client_id` as the token endpoint would
  /// ("access_token", "refresh_token", "expires_in", ...), without a browser.
  tarn_core::json::Object issue(const std::string& client_id) const {
    tarn::http::Request request{.method = "POST", .url = origin() + "/_fake/issue",
                                .body = tarn_core::json::write(tarn_core::json::Object{{"client_id", client_id}})};
    request.no_proxy = true;
    std::string body;
    auto head = tarn::http::exchange(request, [](const tarn::http::Head&) { return true; },
                                     [&](std::string_view bytes) {
                                       body.append(bytes);
                                       return true;
                                     });
    auto parsed = tarn_core::json::parse(body);
    if (!head || head->status != 200 || !parsed || !parsed->is_object()) return {};
    return *parsed->as_object();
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
