// The sign-in's token rules on their own: the redirect, the answers' forms,
// which failures end a session, and the state file's JSON.

#include "bots/accounts/chatgpt_tokens.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json_record.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

using K = CallbackResult::Kind;

// Sorts request targets by how strictly the redirect is read. The path must match to the last
// character, so a trailing slash or one more letter is no callback, and neither is a missing state
// or a code given twice.
TEST(ChatGptTokens, ParsesTheLoopbackRedirect) {
  struct Case {
    const char* target;
    K kind;
    const char* code;
  };
  // The first row keeps "a+b" as it stands, so a plus sign is not turned into a space. In the
  // fifth row both error and code are present: the error wins and the code is dropped. Unknown
  // parameters such as iss do no harm.
  const Case cases[] = {
      {"/auth/callback?code=a+b&state=s", K::Code, "a+b"},
      {"/auth/callback?code=c&state=s&iss=x&client_id=id", K::Code, "c"},
      {"/auth/callback/?code=c&state=s", K::NotCallback, ""},
      {"/auth/callbackx?code=c&state=s", K::NotCallback, ""},
      {"/auth/callback?state=s&error=denied&code=c", K::Refused, ""},
      {"/auth/callback?code=c&code=d&state=s", K::NotCallback, ""},
      {"/auth/callback?code=c", K::NotCallback, ""},
  };
  // The code is compared for the refused rows too, so a result of another kind must leave it
  // empty.
  for (const auto& c : cases) {
    const CallbackResult result = parse_callback(c.target);
    EXPECT_EQ(result.kind, c.kind) << c.target;
    EXPECT_EQ(result.code, c.code) << c.target;
  }
  EXPECT_EQ(parse_callback("/auth/callback?code=c&state=s&client_id=id").client_id, "id");
}

TEST(ChatGptTokens, TellsDeadRefreshesAndUsableAnswers) {
  // Status and code must both fit: invalid_grant ends the session with 400 but not with 403, and a
  // 400 with another code leaves it alive.
  EXPECT_TRUE(is_dead_refresh(LoginError::oauth(400, "invalid_grant")));
  EXPECT_TRUE(is_dead_refresh(LoginError::oauth(401, "refresh_token_reused")));
  EXPECT_FALSE(is_dead_refresh(LoginError::oauth(403, "invalid_grant")));
  EXPECT_FALSE(is_dead_refresh(LoginError::oauth(400, "invalid_request")));
  EXPECT_FALSE(is_dead_refresh(LoginError::oauth(500, std::nullopt)));
  // The token type is matched without regard to case but exactly in length, so the trailing space
  // in the next check is refused.
  EXPECT_TRUE(usable_token_answer("a", "r", "Bearer", 1));
  EXPECT_FALSE(usable_token_answer("a", "r", "bearer ", 1));
  EXPECT_FALSE(usable_token_answer("a", "r", "bearer", 0));
  EXPECT_FALSE(usable_token_answer("a b", "r", "bearer", 1));
  // The scope is split at tabs and runs of spaces and compared by whole words; a longer word that
  // merely begins with the scope does not count.
  EXPECT_TRUE(has_direct_scope("openid\tchatgpt.tokens.use.direct  email"));
  EXPECT_FALSE(has_direct_scope("chatgpt.tokens.use.direct.more"));
  EXPECT_FALSE(valid_issued_client_id("dynamic_agent_client"));
  EXPECT_FALSE(valid_issued_client_id(std::string(201, 'a')));
  EXPECT_EQ(refresh_time_seconds(RefreshTime(std::string("2026-01-01T00:00:00Z"))), 1767225600);
  // The same moment written as digits in a string is no date text; a number of seconds counts only
  // as a JSON integer.
  EXPECT_EQ(refresh_time_seconds(RefreshTime(std::string("1767225600"))), std::nullopt);
  const std::array<std::uint8_t, 32> bytes{};
  const PkcePair pair = pkce_pair(bytes);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(pair.verifier.size(), 43u);
  EXPECT_EQ(pair.challenge.size(), 43u);
  EXPECT_EQ(base64url_decode("YQ=="), std::nullopt);
  EXPECT_EQ(base64url_decode("YR"), std::nullopt);  // non-zero trailing bits
  EXPECT_EQ(base64url_decode("YQ"), "a");
  // The values 63, 63 and 60 give sixteen one bits and two zero bits, so two 0xff bytes come out
  // and the spare bits are zero as required.
  EXPECT_EQ(base64url_decode("__8"), "\xff\xff");
  // libsodium's decoder reads every byte from 0x80 up as "_": a changed copy
  // of a signed token would still check.
  for (const std::string_view text : {"\x83_8", "_\xff" "8", "YQ\x80", "Y Q", "Y+", "Y/"}) {
    // Besides the high bytes, this refuses a space inside the text and the "+" and "/" of the
    // ordinary base64 alphabet.
    EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
  }
}

TEST(ChatGptTokens, ReadsAndWritesTheRecordsInTheirForms) {
  namespace json = tarn_core::json;
  auto token = json::from_json<TokenResponse>(R"({"id_token":"x"})");
  ASSERT_TRUE(token);
  // A missing lifetime reads as 0, which usable_token_answer then refuses.
  EXPECT_EQ(token->expires_in, 0);
  // A search from the end limited to position 0 is a test of the beginning, so the parser may add
  // its position after this text.
  EXPECT_EQ(json::from_json<TokenResponse>(R"({"access_token":"a"})").error().message.rfind("missing field `id_token`", 0), 0u);
  auto refresh = json::from_json<RefreshResponse>(
      R"({"access_token":"a","refresh_token":"r","expires_in":-5,"token_type":"b","earliest_refresh_at":1767225600})");
  ASSERT_TRUE(refresh);
  // Reading does not judge the range: a negative lifetime arrives unchanged.
  EXPECT_EQ(refresh->expires_in, -5);
  EXPECT_EQ(std::get<std::int64_t>(*refresh->earliest_refresh_at), 1767225600);
  EXPECT_EQ(json::from_json<RefreshResponse>(
                R"({"access_token":"a","refresh_token":"r","expires_in":1,"token_type":"b","earliest_refresh_at":1.5})")
                .error()
                .message.rfind("data did not match any variant of untagged enum RefreshTime", 0),
            0u);
  auto claims = json::from_json<Claims>(R"({"iss":"i","aud":["c"],"sub":"s","exp":1,"iat":0})");
  ASSERT_TRUE(claims);
  EXPECT_EQ(json::from_json<Claims>(R"({"iss":"i","aud":5,"sub":"s","exp":1})").error().message.rfind(
                "data did not match any variant of untagged enum Audience", 0),
            0u);

  Credentials state{.clientId = "c", .hostId = "urn:uuid:x"};
  // An absent session is written as null, not left out, and the fields keep this order.
  EXPECT_EQ(json::to_json(state), R"({"clientId":"c","hostId":"urn:uuid:x","planConsentMissing":false,"session":null})");
  state.session = Session{.subject = "s", .idToken = "i", .accessToken = "a", .refreshToken = "r", .expiresAt = 9, .scope = ""};
  EXPECT_EQ(json::to_json(*state.session),
            R"({"subject":"s","email":null,"idToken":"i","accessToken":"a","refreshToken":"r","expiresAt":9,"scope":""})");
  auto back = json::from_json<Credentials>(R"({"clientId":"c","hostId":"h","session":null,"extra":1})");
  ASSERT_TRUE(back);
  // A missing flag reads as false and the unknown key is ignored, while the null flag below is an
  // error.
  EXPECT_FALSE(back->planConsentMissing);
  EXPECT_FALSE(json::from_json<Credentials>(R"({"clientId":"c","hostId":"h","planConsentMissing":null,"session":null})"));
}

}  // namespace
}  // namespace tarn::bots::chatgpt_login
