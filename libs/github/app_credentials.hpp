#pragma once
// The credentials the connector shows GitHub as a GitHub App: the App's RSA
// key read from PEM, the short App JWT it signs, and the installation token
// minted with that JWT for exactly one repository. Keys, JWTs and tokens
// never reach a text, a log line or a file.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "github/catalog_github.hpp"
#include "github/rest_records.hpp"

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
inline constexpr std::string_view kScopeRefused =
    "The publication credential must be scoped to the selected GitHub repository only.";

/// Seconds an App JWT counts before and after `now`.
inline constexpr std::int64_t kJwtBackdate = 60;
inline constexpr std::int64_t kJwtLifetime = 420;
/// The longest a minted installation token may live past `now`.
inline constexpr std::int64_t kMaxInstallationTokenLifetime = 3720;

/// An RS256 JWT for the App, valid from `now` - 60 to `now` + 420.
std::expected<std::string, CatalogGitHubError> app_jwt(const GitHubAppKey& key, std::int64_t now);

/// Contents read and pull requests write, and nothing but those and metadata read.
bool check_token_permissions(const PermissionMap& permissions);

/// Whether a freshly minted token may be used at `now`: an RFC 3339 expiry
/// after `now` and at most an hour and two minutes away, and the permissions
/// above. The token's own form and reach are checked by the request and the
/// scope proof.
std::expected<void, CatalogGitHubError> accept_minted_token(
    const catalog_github_tokens::MintedInstallationToken& minted, std::int64_t now);

}  // namespace catalog_github

}  // namespace tarn_github
