#include "github/app_credentials.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "github/app_key_test_support.hpp"

namespace {

using tarn_github::catalog_github_pr::kAppKeyRefused;
using tarn_github::catalog_github_pr::load_app_key;
namespace catalog_github = tarn_github::catalog_github;

using github_test::Key;
using github_test::make_key;
using github_test::pem_of;
using Form = github_test::KeyForm;

bool verifies(EVP_PKEY* key, std::string_view jwt) {
  const std::size_t last = jwt.rfind('.');
  auto signature = tarn_core::base64url_decode(jwt.substr(last + 1));
  if (!signature) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* verify = nullptr;
  if (EVP_DigestVerifyInit(digest.get(), &verify, EVP_sha256(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  return EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(jwt.data()), last) == 1;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class AppKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = make_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }
  static EVP_PKEY* key_;
};
EVP_PKEY* AppKey::key_ = nullptr;

TEST_F(AppKey, BothPemFormsSignAJwtThePublicHalfVerifies) {
  for (Form form : {Form::Pkcs8, Form::Pkcs1}) {
    auto loaded = load_app_key(123, pem_of(key_, form));
    ASSERT_TRUE(loaded) << static_cast<int>(form);
    EXPECT_EQ(loaded->app_id, 123u);
    auto jwt = catalog_github::app_jwt(*loaded, 100);
    ASSERT_TRUE(jwt);
    // Reloaded from its public half only, as GitHub holds it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const std::string public_pem = pem_of(key_, Form::PublicOnly);
    BIO_write(bio.get(), public_pem.data(), static_cast<int>(public_pem.size()));
    Key public_key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(public_key);
    EXPECT_TRUE(verifies(public_key.get(), *jwt));
    EXPECT_FALSE(verifies(public_key.get(), replaced(*jwt, ".", "X.")));

    const std::size_t first = jwt->find('.'), last = jwt->rfind('.');
    EXPECT_EQ(tarn_core::base64url_decode(jwt->substr(0, first)), R"({"alg":"RS256","typ":"JWT"})");
    EXPECT_EQ(tarn_core::base64url_decode(jwt->substr(first + 1, last - first - 1)),
              R"({"iat":40,"exp":520,"iss":"123"})");
    EXPECT_EQ(tarn_core::base64url_decode(jwt->substr(last + 1))->size(), 256u);  // the modulus' length
  }
}

TEST_F(AppKey, ClaimsHoldAtTheClockLimits) {
  auto loaded = load_app_key(9007199254740991, pem_of(key_, Form::Pkcs8));
  ASSERT_TRUE(loaded);
  for (auto [now, claims] : {std::pair<std::int64_t, std::string_view>{
                                 INT64_MAX, R"({"iat":9223372036854775747,"exp":9223372036854775807,"iss":"9007199254740991"})"},
                             {INT64_MIN, R"({"iat":-9223372036854775808,"exp":-9223372036854775388,"iss":"9007199254740991"})"}}) {
    auto jwt = catalog_github::app_jwt(*loaded, now);
    ASSERT_TRUE(jwt);
    const std::size_t first = jwt->find('.'), last = jwt->rfind('.');
    EXPECT_EQ(tarn_core::base64url_decode(jwt->substr(first + 1, last - first - 1)), claims);
  }
}

TEST_F(AppKey, PemLayoutIsReadStrictlyButForSpacesAndLineEnds) {
  const std::string pkcs8 = pem_of(key_, Form::Pkcs8);
  const std::string end = "-----END PRIVATE KEY-----";
  std::string spaced;  // every line indented and ended with "\r\n"
  for (std::size_t at = 0; at < pkcs8.size();) {
    const std::size_t feed = pkcs8.find('\n', at);
    spaced += "  " + pkcs8.substr(at, feed - at) + " \t\r\n";
    at = feed + 1;
  }
  const struct {
    const char* what;
    std::string text;
    bool loads;
  } cases[] = {
      {"spaces and carriage returns", "\n\n" + spaced + "\n", true},
      {"a blank line inside", replaced(pkcs8, "\n", "\n\n"), false},
      {"text after the end line", pkcs8 + "trailing\n", false},
      {"a second end line", pkcs8 + end + "\n", false},
      {"no end line", replaced(pkcs8, end, ""), false},
      {"the other form's end line", replaced(pkcs8, end, "-----END RSA PRIVATE KEY-----"), false},
      {"a header line inside", replaced(pkcs8, "-----\n", "-----\n-----X-----\n"), false},
      {"an encrypted key", replaced(replaced(pkcs8, "BEGIN PRIVATE", "BEGIN ENCRYPTED PRIVATE"), "END PRIVATE",
                                    "END ENCRYPTED PRIVATE"),
       false},
      {"a public key", pem_of(key_, Form::PublicOnly), false},
      {"the PKCS#8 body under the PKCS#1 lines",
       replaced(replaced(pkcs8, "BEGIN PRIVATE", "BEGIN RSA PRIVATE"), "END PRIVATE", "END RSA PRIVATE"), false},
      {"not Base64", replaced(pkcs8, "\n", "\n*"), false},
      {"the body cut short", pkcs8.substr(0, pkcs8.rfind('\n', pkcs8.size() - end.size() - 3) + 1) + end, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto loaded = load_app_key(1, c.text);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
    if (!loaded) {
      EXPECT_EQ(loaded.error(), kAppKeyRefused) << c.what;
    }
  }
}

TEST_F(AppKey, SizeAndAppIdLimits) {
  std::string text = pem_of(key_, Form::Pkcs1);
  text.resize(tarn_github::catalog_github_pr::kMaxAppKeyText, '\n');
  EXPECT_TRUE(load_app_key(1, text));
  EXPECT_FALSE(load_app_key(1, text + "\n"));
  const std::string pem = pem_of(key_, Form::Pkcs8);
  EXPECT_FALSE(load_app_key(0, pem));
  EXPECT_FALSE(load_app_key(9007199254740992, pem));
  EXPECT_TRUE(load_app_key(9007199254740991, pem));
}

TEST(AppKeyKinds, OnlyUsableRsaKeysLoad) {
  Key small = make_key(1024);
  EXPECT_FALSE(load_app_key(1, pem_of(small.get(), Form::Pkcs8)));
  Key curve(EVP_EC_gen("P-256"), EVP_PKEY_free);
  EXPECT_FALSE(load_app_key(1, pem_of(curve.get(), Form::Pkcs8)));
}

TEST(InstallationToken, PermissionsAreExactlyWhatPublishingNeeds) {
  const struct {
    tarn_github::PermissionMap permissions;
    bool ok;
  } cases[] = {
      {{{"contents", "read"}, {"pull_requests", "write"}}, true},
      {{{"contents", "read"}, {"metadata", "read"}, {"pull_requests", "write"}}, true},
      {{{"contents", "read"}, {"pull_requests", "write"}, {"issues", "read"}}, false},
      {{{"pull_requests", "write"}}, false},
      {{{"contents", "write"}, {"pull_requests", "write"}}, false},
      {{{"contents", "read"}, {"pull_requests", "read"}}, false},
      {{{"contents", "read"}, {"metadata", "write"}, {"pull_requests", "write"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_github::check_token_permissions(c.permissions), c.ok);
}

TEST(InstallationToken, LifetimeMustEndWithinAnHourAndTwoMinutes) {
  // 2030-01-01T00:00:00Z
  constexpr std::int64_t now = 1893456000;
  const tarn_github::PermissionMap wanted{{"contents", "read"}, {"pull_requests", "write"}};
  const struct {
    std::string expires_at;
    std::optional<std::string_view> error;
  } cases[] = {
      {"2030-01-01T00:00:00Z", catalog_github::kScopeRefused},
      {"2030-01-01T00:00:01Z", std::nullopt},
      {"2030-01-01T01:02:00Z", std::nullopt},
      {"2030-01-01T01:02:01Z", catalog_github::kScopeRefused},
      {"2030-01-01T02:02:00+01:00", std::nullopt},
      {"tomorrow", catalog_github::texts::kUnexpected},
  };
  for (const auto& c : cases) {
    auto accepted = catalog_github::accept_minted_token({"ghs_token", c.expires_at, wanted}, now);
    EXPECT_EQ(accepted ? std::nullopt : std::optional(accepted.error()),
              c.error ? std::optional(catalog_github::CatalogGitHubError::message(*c.error)) : std::nullopt)
        << c.expires_at;
  }
  auto broad = catalog_github::accept_minted_token({"ghs_token", "2030-01-01T00:10:00Z", {{"contents", "read"}}}, now);
  EXPECT_EQ(broad.error(), catalog_github::CatalogGitHubError::message(catalog_github::kScopeRefused));
}

}  // namespace
