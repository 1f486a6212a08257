// The ID-token check against tokens this test signs with RSA keys it makes:
// every reason a token is refused, and the clock skew at both ends.

#include "bots/accounts/id_token_check.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/service_origins.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An RSA key pair together with its public half in the form a JWK carries it, so one object can
// both sign a token and stand in the published set. The strings stay empty when key generation
// fails, which the test asserts against before using them.
struct TestKey {
  KeyPtr key{nullptr, &EVP_PKEY_free};
  std::string n;  // base64url
  std::string e;

  explicit TestKey(unsigned bits) {
    key.reset(EVP_RSA_gen(bits));
    n = parameter(OSSL_PKEY_PARAM_RSA_N);
    e = parameter(OSSL_PKEY_PARAM_RSA_E);
  }
  // Reads one public number of the key as big-endian bytes without leading zeros, then base64url,
  // as a JWK wants it. The usual exponent 65537 becomes the three bytes 01 00 01, so "AQAB". Gives
  // an empty string when there is no key or the parameter can't be read.
  std::string parameter(const char* name) const {
    // Must start null: OpenSSL then allocates the number itself, and this method owns it and has
    // to free it.
    BIGNUM* number = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), name, &number) != 1) return {};
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return base64url(bytes);
  }
  // RSASSA-PKCS1-v1_5 with SHA-256 over `text`.
  std::string sign(const std::string& text) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t size = 0;
    // With a null output buffer the first EVP_DigestSign call signs nothing and only reports the
    // size to allocate, 256 bytes for a 2048-bit key. No padding is set, so RSA's default, PKCS#1
    // v1.5, applies.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1) {
      return {};
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      return {};
    }
    // The second call overwrites `size` with the length really written, so the string is cut to
    // that.
    signature.resize(size);
    return signature;
  }
};

// A fixed clock passed to the check, so the skew cases hit their exact second whenever the test
// runs. The common `exp` of 1767229200 lies 3600 seconds later.
constexpr std::int64_t kNow = 1767225600;
// The claims below spell this value out literally, so a change here has to be made there too.
constexpr std::string_view kClient = "tarn-client-1";

// Signs whatever header it is given with RS256, even one that names another algorithm. The "alg
// HS256" case thus has a genuine signature and can fail on its header alone.
std::string token(const TestKey& key, const std::string& header, const std::string& claims) {
  const std::string signed_part = base64url(header) + "." + base64url(claims);
  return signed_part + "." + base64url(key.sign(signed_part));
}

// `members` follows a comma and must not be empty, or the claims stop being JSON. That is why the
// "no exp" case passes a filler member.
std::string claims_with(const std::string& members) {
  return R"({"iss":")" + service::chatgpt_auth_origin() + R"(","aud":"tarn-client-1","sub":"user-1",)" +
         R"("email":"person@example.com","nonce":"n-1","iat":1767225000,)" + members + "}";
}

TEST(IdTokenCheck, RefusesEveryTokenThatIsNotTheServicesForThisClient) {
  const TestKey key(2048), other(2048), small(1024);
  ASSERT_FALSE(key.n.empty());
  ASSERT_FALSE(small.n.empty());
  // The EC entry shares the ID "k1" and comes first, so the valid token passes only if the lookup
  // looks at the key type as well as the ID.
  const Jwks keys{.keys = {Jwk{.kty = "EC", .kid = "k1", .n = key.n, .e = key.e},
                           Jwk{.kty = "RSA", .kid = "k1", .n = key.n, .e = key.e},
                           Jwk{.kty = "RSA", .kid = "bare", .n = std::nullopt, .e = key.e},
                           Jwk{.kty = "RSA", .kid = "small", .n = small.n, .e = small.e}}};
  const Jwks ec_only{.keys = {Jwk{.kty = "EC", .kid = "k1", .n = key.n, .e = key.e}}};
  const std::string header = R"({"alg":"RS256","typ":"JWT","kid":"k1"})";
  const std::string good = claims_with(R"("exp":1767229200)");
  const std::string origin = service::chatgpt_auth_origin();

  // One token and the exact reason expected for it. `keys` comes last and defaults to null, so a
  // case names a set only when it needs another than the common one.
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> reason;  // none: accepted
    const Jwks* keys = nullptr;
  };
  std::string tampered = token(key, header, good);
  // Flips one bit in the third character of the payload, turning "J" into "K". The segment remains
  // valid base64url, so the signature is what has to catch the change.
  tampered[tampered.find('.') + 3] ^= 1;
  // Many cases break one thing in an otherwise good token, so the reason also pins the order of
  // the checks: the tampered payload must fail on its signature before its claims are read. The
  // skew bounds are exact: an `exp` 60 seconds before kNow is expired and one 59 seconds before is
  // not, while an `nbf` 60 seconds ahead passes and one 61 seconds ahead does not.
  const std::vector<Case> cases = {
      {"valid", token(key, header, good), std::nullopt},
      {"two segments", base64url(header) + "." + base64url(good), "not a JWT"},
      {"header not base64url", "e30=." + base64url(good) + ".c2ln", "not base64url"},
      {"header not JSON", base64url("{alg") + "." + base64url(good) + ".c2ln", "not JSON"},
      {"alg HS256", token(key, R"({"alg":"HS256","kid":"k1"})", good), "the signature is not RS256"},
      {"alg none", base64url(R"({"alg":"none","kid":"k1"})") + "." + base64url(good) + ".", "the signature is not RS256"},
      {"no kid", token(key, R"({"alg":"RS256"})", good), "no key ID"},
      {"unknown kid", token(key, R"({"alg":"RS256","kid":"k9"})", good), "no published key matches"},
      {"kty not RSA", token(key, header, good), "no published key matches", &ec_only},
      {"key without n", token(key, R"({"alg":"RS256","kid":"bare"})", good), "the key has no modulus"},
      {"signature not base64url", base64url(header) + "." + base64url(good) + ".a+b", "the signature is not base64url"},
      {"payload changed after signing", tampered, "the signature does not match"},
      {"signed by another key", token(other, header, good), "the signature does not match"},
      {"1,024-bit key", token(small, R"({"alg":"RS256","kid":"small"})", good), "the signature does not match"},
      {"claims not JSON", token(key, header, "[1]"), "not JSON"},
      {"no sub", token(key, header, R"({"iss":")" + origin + R"(","aud":"tarn-client-1","exp":1767229200})"),
       "not JSON"},
      {"no exp", token(key, header, claims_with(R"("x":1)")), "not JSON"},
      {"no aud", token(key, header, R"({"iss":")" + origin + R"(","sub":"s","exp":1767229200})"), "not JSON"},
      {"wrong iss", token(key, header, R"({"iss":"https://accounts.example.test","aud":"tarn-client-1","sub":"s",)"
                                       R"("exp":1767229200})"),
       "the issuer is not OpenAI"},
      {"iss with a slash", token(key, header, R"({"iss":")" + origin + R"(/","aud":"tarn-client-1","sub":"s",)"
                                              R"("exp":1767229200})"),
       "the issuer is not OpenAI"},
      {"wrong aud", token(key, header, R"({"iss":")" + origin + R"(","aud":"other","sub":"s","exp":1767229200})"),
       "the token is for another client"},
      {"aud list without us", token(key, header, R"({"iss":")" + origin +
                                                     R"(","aud":["a","b"],"sub":"s","nonce":"n-1","exp":1767229200})"),
       "the token is for another client"},
      {"empty aud list",
       token(key, header, R"({"iss":")" + origin + R"(","aud":[],"sub":"s","nonce":"n-1","exp":1767229200})"),
       "the token is for another client"},
      {"aud list with us", token(key, header, R"({"iss":")" + origin +
                                                  R"(","aud":["a","tarn-client-1"],"sub":"s","nonce":"n-1",)"
                                                  R"("exp":1767229200})"),
       std::nullopt},
      {"expired past the skew", token(key, header, claims_with(R"("exp":1767225540)")), "the token has expired"},
      {"expired within the skew", token(key, header, claims_with(R"("exp":1767225541)")), std::nullopt},
      {"not valid yet", token(key, header, claims_with(R"("exp":1767229200,"nbf":1767225661)")),
       "the token is not valid yet"},
      {"valid soon, within the skew", token(key, header, claims_with(R"("exp":1767229200,"nbf":1767225660)")),
       std::nullopt},
      {"other nonce", token(key, header, R"({"iss":")" + origin +
                                             R"(","aud":"tarn-client-1","sub":"s","nonce":"n-2","exp":1767229200})"),
       "the nonce does not match"},
      {"no nonce", token(key, header, R"({"iss":")" + origin + R"(","aud":"tarn-client-1","sub":"s",)"
                                      R"("exp":1767229200})"),
       "the nonce does not match"},
      {"empty sub", token(key, header, R"({"iss":")" + origin +
                                           R"(","aud":"tarn-client-1","sub":"","nonce":"n-1","exp":1767229200})"),
       "no subject"},
  };
  for (const auto& c : cases) {
    auto checked = check_id_token(c.token, c.keys ? *c.keys : keys, kClient, "n-1", kNow);
    if (c.reason) {
      // ASSERT rather than EXPECT, because reading error() from an accepted result is undefined.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), *c.reason) << c.name;
    } else {
      // The streamed error() is evaluated only when the expectation fails, that is, when there is
      // an error to read.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    }
  }

  auto identity = check_id_token(token(key, header, good), keys, kClient, "n-1", kNow);
  ASSERT_TRUE(identity);
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*identity, (Identity{"user-1", "person@example.com"}));
  // A refreshed token's nonce is not looked at.
  const std::string no_nonce =
      token(key, header, R"({"iss":")" + origin + R"(","aud":"tarn-client-1","sub":"s","exp":1767229200})");
  // The same claims fail the "no nonce" case above, where a nonce is expected.
  EXPECT_TRUE(check_refreshed_id_token(no_nonce, keys, kClient, kNow));
}

}  // namespace
}  // namespace tarn::bots::chatgpt_login
