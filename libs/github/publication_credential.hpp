#pragma once
// The credential a trusted publisher posts a review with: an installation
// token of its GitHub App, proven to reach exactly one repository. It lives in
// memory for one publication and is never stored or shown.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "github/app_credentials.hpp"
#include "github/catalog_github.hpp"

namespace tarn_github::catalog_github {

struct PublicationCredential {
  GitHubRestClient client;
  std::string installation_token;
  std::uint64_t repository_id = 0;
};

/// Signs an App JWT, mints a token for `repository_id` alone and proves its
/// reach, within one request budget.
std::expected<PublicationCredential, CatalogGitHubError> mint_installation_token(
    const GitHubRestClient& client, const std::shared_ptr<const GitHubAppKey>& key, std::uint64_t installation_id,
    std::uint64_t repository_id);

}  // namespace tarn_github::catalog_github
