/*
 * Builds a credential in a fixed chain: check the inputs, sign a JWT, exchange it for a token,
 * accept the token, then verify its scope. The first failing step returns its error, so a
 * credential is handed out only after the whole chain has passed.
 */
#include "github/publication_credential.hpp"

#include <chrono>
#include <utility>

#include "github/catalog_github_api.hpp"
#include "github/installation_access.hpp"

namespace tarn_github::catalog_github {

std::expected<PublicationCredential, CatalogGitHubError> mint_installation_token(
    const GitHubRestClient& client, const std::shared_ptr<const GitHubAppKey>& key, std::uint64_t installation_id,
    std::uint64_t repository_id) {
  if (!key || !valid_github_id(installation_id) || !valid_github_id(repository_id)) {
    return std::unexpected(CatalogGitHubError::repository_unavailable());
  }
  auto budget = request_budget(client);
  // One clock reading, in whole seconds, serves both the signing and the acceptance of the token,
  // so both steps judge time from the same instant.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(client.clock().wall().time_since_epoch()).count();
  auto jwt = app_jwt(*key, now);
  if (!jwt) return std::unexpected(jwt.error());
  auto minted =
      catalog_github_api::mint_installation_token_request(client, budget, *jwt, installation_id, repository_id);
  if (!minted) return std::unexpected(minted.error());
  if (auto accepted = accept_minted_token(*minted, now); !accepted) return std::unexpected(accepted.error());
  auto scope = verify_publication_scope(client, budget, minted->token, repository_id);
  if (!scope) return std::unexpected(scope.error());
  return PublicationCredential{
      .client = client, .installation_token = std::move(minted->token), .repository_id = repository_id};
}

}  // namespace tarn_github::catalog_github
