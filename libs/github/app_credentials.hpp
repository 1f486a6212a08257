#pragma once
// The credentials the connector shows GitHub as a GitHub App: the App's RSA
// key read from PEM, the short App JWT it signs, and the installation token
// minted with that JWT for exactly one repository. Keys, JWTs and tokens
// never reach a text, a log line or a file.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace tarn_github {
namespace catalog_github_pr {

inline constexpr std::string_view kAppKeyRefused =
    "Load the numeric GitHub App ID and its RSA private key from trusted publisher configuration.";
/// Key texts longer than this are refused unread.
inline constexpr std::size_t kMaxAppKeyText = 32768;

/// An RSA private key that signs App JWTs; opaque, shared read-only.
class AppKeyPair;

struct GitHubAppKey {
  std::shared_ptr<const AppKeyPair> key_pair;
  std::uint64_t app_id = 0;
};

/// The App key from its numeric id and a PEM text ("PRIVATE KEY" PKCS#8 or
/// "RSA PRIVATE KEY" PKCS#1); any refusal is kAppKeyRefused.
std::expected<GitHubAppKey, std::string_view> load_app_key(std::uint64_t app_id, std::string_view key_text);

}  // namespace catalog_github_pr

namespace catalog_github {

using catalog_github_pr::GitHubAppKey;

inline constexpr std::string_view kSignFailed = "Could not sign a GitHub App authorization.";
inline constexpr std::string_view kUnexpectedAnswer =
    "GitHub returned an unexpected response. Check the GitHub App configuration and try again.";
inline constexpr std::string_view kScopeRefused =
    "The publication credential must be scoped to the selected GitHub repository only.";

/// Seconds an App JWT counts before and after `now`.
inline constexpr std::int64_t kJwtBackdate = 60;
inline constexpr std::int64_t kJwtLifetime = 420;
/// The longest a minted installation token may live past `now`.
inline constexpr std::int64_t kMaxInstallationTokenLifetime = 3720;

/// An RS256 JWT for the App, valid from `now` - 60 to `now` + 420.
std::expected<std::string, std::string_view> app_jwt(const GitHubAppKey& key, std::int64_t now);

using PermissionMap = std::map<std::string, std::string>;

/// Contents read and pull requests write, and nothing but those and metadata read.
bool check_token_permissions(const PermissionMap& permissions);

/// GitHub's answer to an installation token request.
struct MintedInstallationToken {
  std::string token;
  std::string expires_at;
  PermissionMap permissions;
};

/// Whether a freshly minted token may be used at `now`: an RFC 3339 expiry
/// after `now` and at most an hour and two minutes away, and the permissions
/// above. The token's own form and reach are checked by the request and the
/// scope proof.
std::expected<void, std::string_view> accept_minted_token(const MintedInstallationToken& minted, std::int64_t now);

}  // namespace catalog_github

namespace catalog_github_api {

/// "/app/installations/{id}/access_tokens".
std::string mint_installation_token_path(std::uint64_t installation_id);
/// {"repository_ids":[id],"permissions":{"contents":"read","pull_requests":"write"}}
std::string mint_installation_token_body(std::uint64_t repository_id);

}  // namespace catalog_github_api
}  // namespace tarn_github

template <>
struct tarn_core::json::Mapping<tarn_github::catalog_github::MintedInstallationToken> {
  using T = tarn_github::catalog_github::MintedInstallationToken;
  static constexpr std::string_view name = "MintedInstallationToken";
  static constexpr auto fields =
      std::tuple{field("token", &T::token), field("expires_at", &T::expires_at), field("permissions", &T::permissions)};
};
