#include "github/app_credentials.hpp"

#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/text_rules.hpp"
#include "core/unix_secs.hpp"

namespace tarn_github {
namespace catalog_github_pr {

class AppKeyPair {
 public:
  explicit AppKeyPair(EVP_PKEY* key) : key_(key) {}
  ~AppKeyPair() { EVP_PKEY_free(key_); }
  AppKeyPair(const AppKeyPair&) = delete;
  AppKeyPair& operator=(const AppKeyPair&) = delete;
  EVP_PKEY* get() const { return key_; }

 private:
  EVP_PKEY* key_;
};

namespace {

// Keys GitHub issues are 2,048 bits; smaller ones are not worth signing with.
constexpr int kMinModulusBits = 2048;
constexpr int kMaxModulusBits = 8192;

struct PemKind {
  std::string_view begin;
  std::string_view end;
  const char* structure;         // as OpenSSL's decoder names it
  unsigned char after_version;   // the DER tag that follows the version number
};
// PKCS#8 wraps the key after an algorithm identifier (a SEQUENCE); PKCS#1
// goes on with the modulus (an INTEGER). OpenSSL's decoder would take either
// form under either name, so the tag decides.
constexpr PemKind kPkcs8{"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", "PrivateKeyInfo", 0x30};
constexpr PemKind kPkcs1{"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", "type-specific", 0x02};

// The tag after SEQUENCE { INTEGER version, ...; none when the DER does not begin so.
std::optional<unsigned char> tag_after_version(const std::string& der) {
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
  if (der.size() < 2 || byte(0) != 0x30) return std::nullopt;
  const unsigned char length = byte(1);
  at = 2 + (length & 0x80 ? (length & 0x7f) : 0);
  if (at + 4 > der.size() || byte(at) != 0x02 || byte(at + 1) != 0x01) return std::nullopt;
  return byte(at + 3);
}

std::string_view trim(std::string_view text) { return tarn_core::text::trim_unicode(text); }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

struct PemBody {
  const PemKind* kind;
  std::string base64;
};

std::optional<PemBody> pem_body(std::string_view text) {
  const auto lines = lines_of(trim(text));
  const std::string_view first = trim(lines.front());
  const PemKind* kind = first == kPkcs8.begin ? &kPkcs8 : first == kPkcs1.begin ? &kPkcs1 : nullptr;
  if (!kind) return std::nullopt;
  PemBody body{kind, {}};
  bool closed = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = trim(lines[i]);
    if (closed || line.empty()) return std::nullopt;
    if (line == kind->end) {
      closed = true;
      continue;
    }
    if (line.starts_with("-----")) return std::nullopt;
    body.base64 += line;
  }
  if (!closed) return std::nullopt;
  return body;
}

EVP_PKEY* decode_rsa(const std::string& der, const char* structure) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, "RSA",
                                                            OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
  if (!decoder) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t left = der.size();
  const bool read = OSSL_DECODER_from_data(decoder, &data, &left) == 1;
  OSSL_DECODER_CTX_free(decoder);
  if (!read || left != 0) {  // trailing bytes after the key are not a key
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// Only plain RSA of a usable size whose parts agree with each other.
bool usable_rsa(EVP_PKEY* key) {
  if (!key || !EVP_PKEY_is_a(key, "RSA")) return false;
  const int bits = EVP_PKEY_get_bits(key);
  if (bits < kMinModulusBits || bits > kMaxModulusBits) return false;
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const bool ok = check && EVP_PKEY_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  return ok;
}

}  // namespace

std::expected<GitHubAppKey, std::string_view> load_app_key(std::uint64_t app_id, std::string_view key_text) {
  const auto refused = std::unexpected(kAppKeyRefused);
  if (key_text.size() > kMaxAppKeyText || !catalog_github::valid_github_id(app_id)) return refused;
  auto body = pem_body(key_text);
  if (!body) return refused;
  auto der = tarn_core::base64_decode(body->base64);
  if (!der) return refused;
  EVP_PKEY* key = tag_after_version(*der) == body->kind->after_version ? decode_rsa(*der, body->kind->structure)
                                                                       : nullptr;
  OPENSSL_cleanse(der->data(), der->size());
  OPENSSL_cleanse(body->base64.data(), body->base64.size());
  if (!usable_rsa(key)) {
    EVP_PKEY_free(key);
    return refused;
  }
  return GitHubAppKey{std::make_shared<const AppKeyPair>(key), app_id};
}

}  // namespace catalog_github_pr

namespace catalog_github {
namespace {

constexpr std::string_view kJwtHeader = R"({"alg":"RS256","typ":"JWT"})";

std::optional<std::string> rs256_sign(EVP_PKEY* key, std::string_view input) {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_PKEY_CTX* sign = nullptr;
  std::optional<std::string> out;
  std::size_t size = 0;
  if (digest && EVP_DigestSignInit(digest, &sign, EVP_sha256(), nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestSign(digest, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
    std::string signature(size, '\0');
    if (EVP_DigestSign(digest, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
      signature.resize(size);
      out = std::move(signature);
    }
  }
  EVP_MD_CTX_free(digest);
  return out;
}

}  // namespace

std::expected<std::string, CatalogGitHubError> app_jwt(const GitHubAppKey& key, std::int64_t now) {
  if (!key.key_pair) return std::unexpected(CatalogGitHubError::message(kSignFailed));
  using tarn_core::unix_secs::saturating_add;
  const std::string claims = "{\"iat\":" + std::to_string(saturating_add(now, -kJwtBackdate)) +
                             ",\"exp\":" + std::to_string(saturating_add(now, kJwtLifetime)) + ",\"iss\":\"" +
                             std::to_string(key.app_id) + "\"}";
  std::string token = tarn_core::base64url(kJwtHeader) + "." + tarn_core::base64url(claims);
  auto signature = rs256_sign(key.key_pair->get(), token);
  if (!signature) return std::unexpected(CatalogGitHubError::message(kSignFailed));
  token += "." + tarn_core::base64url(*signature);
  return token;
}

bool check_token_permissions(const PermissionMap& permissions) {
  auto level = [&](const char* name) {
    const auto found = permissions.find(name);
    return found == permissions.end() ? std::string_view() : std::string_view(found->second);
  };
  if (level("contents") != "read" || level("pull_requests") != "write") return false;
  for (const auto& [name, access] : permissions) {
    const bool allowed = (name == "metadata" && access == "read") || (name == "contents" && access == "read") ||
                         (name == "pull_requests" && access == "write");
    if (!allowed) return false;
  }
  return true;
}

std::expected<void, CatalogGitHubError> accept_minted_token(
    const catalog_github_tokens::MintedInstallationToken& minted, std::int64_t now) {
  const auto expiry = tarn_core::unix_secs::rfc3339_seconds(minted.expires_at);
  if (!expiry) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
  const bool in_time =
      now < *expiry && *expiry <= tarn_core::unix_secs::saturating_add(now, kMaxInstallationTokenLifetime);
  if (!in_time || !check_token_permissions(minted.permissions)) return std::unexpected(CatalogGitHubError::message(kScopeRefused));
  return {};
}

}  // namespace catalog_github

}  // namespace tarn_github
