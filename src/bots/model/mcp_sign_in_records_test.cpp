/*
 * Feeds literal sign-in answers to the JSON reader and checks the resulting record or the exact
 * error text. The first test covers what may be absent or extra, the second what must be refused.
 * Both go through `read`, which drops the position from an error so that the expected texts do not
 * depend on columns. `kServer` is an unfinished object that each user completes in its own way.
 */
#include "bots/model/mcp_sign_in_records.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::catalog_mcp_oauth {
namespace {

namespace json = tarn_core::json;

template <typename T>
std::expected<T, std::string> read(const std::string& text) {
  // For a message without " at line ", `find` gives npos and `substr` keeps the whole text, so the
  // trimming below works for both forms.
  auto value = json::from_json<T>(text);
  // The reader's own text, without where in the answer it stopped.
  if (!value) return std::unexpected(value.error().message.substr(0, value.error().message.find(" at line ")));
  return std::move(*value);
}

// The closing brace is left off on purpose: a test appends either `}` or a comma, further members
// and then the brace. Used as it stands, it is not valid JSON.
constexpr const char* kServer =
    R"({"issuer":"https://a","authorization_endpoint":"https://a/authorize","token_endpoint":"https://a/token",)"
    R"("registration_endpoint":"https://a/register","code_challenge_methods_supported":["S256"],)"
    R"("token_endpoint_auth_methods_supported":["none"],"grant_types_supported":["authorization_code"],)"
    R"("response_types_supported":["code"])";

TEST(McpSignInRecords, AbsentMembersTakeTheirDefaults) {
  auto resource = read<ProtectedResource>(R"({"resource":"https://a/mcp","authorization_servers":["https://a"]})");
  ASSERT_TRUE(resource) << resource.error();
  EXPECT_TRUE(resource->scopes_supported.empty());

  // Also shows that an unknown member, `service_documentation`, is skipped without an error.
  auto server = read<AuthorizationServer>(std::string(kServer) + R"(,"service_documentation":"x"})");
  ASSERT_TRUE(server) << server.error();
  EXPECT_FALSE(server->revocation_endpoint);
  EXPECT_FALSE(server->authorization_response_iss_parameter_supported);

  auto registration = read<Registration>(R"({"client_id":"c","redirect_uris":["http://127.0.0.1:1/callback"]})");
  ASSERT_TRUE(registration) << registration.error();
  EXPECT_FALSE(registration->client_secret);
  EXPECT_FALSE(registration->token_endpoint_auth_method);

  auto tokens = read<TokenResponse>(R"({"access_token":"t","token_type":"bearer","scope":"read","id_token":"x"})");
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_FALSE(tokens->expires_in);
  EXPECT_FALSE(tokens->refresh_token);

  // A negative lifetime is a valid i64, so the reader passes it on with its sign and does not
  // clamp it to 0.
  auto negative = read<TokenResponse>(R"({"access_token":"t","token_type":"bearer","expires_in":-5})");
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ(negative->expires_in, -5);

  auto status = read<AuthStatus>(R"({"loggedIn":false,"authMethod":"none"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->loggedIn);
}

TEST(McpSignInRecords, BadAnswersFailWithTheReadersTexts) {
  // `scopes_supported` may be absent, but null is not the same as absent and is refused as the
  // wrong type.
  EXPECT_EQ(read<ProtectedResource>(R"({"resource":"r","authorization_servers":[],"scopes_supported":null})").error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read<ProtectedResource>(R"({"resource":"r"})").error(), "missing field `authorization_servers`");
  std::string no_methods = kServer;
  // The removed text includes its trailing comma, so what remains is still well-formed and the
  // only fault is the missing member. The text must match `kServer` exactly: if it is not found,
  // `replace` gets npos as its position and throws.
  no_methods.replace(no_methods.find(R"("code_challenge_methods_supported":["S256"],)"),
                     std::string(R"("code_challenge_methods_supported":["S256"],)").size(), "");
  EXPECT_EQ(read<AuthorizationServer>(no_methods + "}").error(), "missing field `code_challenge_methods_supported`");
  EXPECT_EQ(read<Registration>(R"({"client_id":"c"})").error(), "missing field `redirect_uris`");
  EXPECT_EQ(read<TokenResponse>(R"({"access_token":"t","token_type":"bearer","expires_in":1.5})").error(),
            "invalid type: floating point `1.5`, expected i64");
  // 1e3 equals 1000, yet a number with an exponent counts as floating point and is refused. The
  // message shows the parsed value, 1000.0, and not the spelling that was sent.
  EXPECT_EQ(read<TokenResponse>(R"({"access_token":"t","token_type":"bearer","expires_in":1e3})").error(),
            "invalid type: floating point `1000.0`, expected i64");
  // This is 2^63, one past the largest i64, 9223372036854775807. It is still an integer, so the
  // message speaks of an invalid value where the fractions above give an invalid type.
  EXPECT_EQ(read<TokenResponse>(R"({"access_token":"t","token_type":"bearer","expires_in":9223372036854775808})")
                .error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read<TokenResponse>(R"({"access_token":"t","access_token":"u","token_type":"bearer"})").error(),
            "duplicate field `access_token`");
  // These records also accept an array of members in order, so a short array is refused for its
  // length and not for being an array.
  EXPECT_EQ(read<TokenResponse>(R"(["t"])").error(), "invalid length 1, expected struct TokenResponse with 4 elements");
  EXPECT_EQ(read<Registration>(R"(["c"])").error(), "invalid length 1, expected struct Registration with 4 elements");
  EXPECT_EQ(read<AuthStatus>(R"({"authMethod":"none"})").error(), "missing field `loggedIn`");
}

}  // namespace
}  // namespace tarn::bots::catalog_mcp_oauth
