/*
 * Turns saved accounts into grants for single bots and takes those grants back, both in the
 * settings and at the GitHub broker. Granting runs from the account to a refreshed secret, then to
 * the broker or GitHub for the repository, and saves last, so a refusal on the way leaves no new
 * assignment behind. Removal goes the other way: the settings change first and the remote side
 * hears of it afterwards, so a broker that does not answer cannot keep a grant in the settings.
 * The returned view is built at the end and therefore shows the state after the change.
 */
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/catalog_grants.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bots/accounts/catalog_sign_in.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connection_refresh.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "github/broker_client.hpp"
#include "github/catalog_github.hpp"
#include "github/installation_access.hpp"
#include "github/user_token_refresh.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace broker = tarn_github::broker_client;
namespace github = tarn_github::catalog_github;
using tarn_github::GitHubRepository;

// An unknown id comes back as an error here, before assign_account_to_bot refreshes a secret or
// asks for a repository.
Result<Account> find_account(const CatalogService& service, std::string_view account_id) {
  return catalog_github::check_connection_revision(*service.state, account_id);
}

// The repository as the catalogue stores a grant of it.
ScopedRepository scoped(const GitHubRepository& repository, bool can_comment, std::optional<OfficialScope> official) {
  // Ids and label come from what the remote side reported, not from the panel's request.
  // `official` stays empty for a legacy grant, which is how save_grant knows there is no broker
  // token to undo.
  return ScopedRepository{.installation = repository.installation_id,
                          .repository = repository.id,
                          .label = repository.full_name,
                          .official = std::move(official),
                          .can_comment = can_comment};
}

// Both halves must match: for the selection "7:42" the installation has to be 7 and the repository
// 42, so the same repository under another installation does not count.
bool is_pair(const GitHubRepository& repository, const RepositoryPair& pair) {
  return repository.installation_id == pair.first && repository.id == pair.second;
}

// Trades the account's session token for a token limited to one repository. The broker is the one
// at the secret's own origin, and the scope keeps that origin so that a later revocation goes to
// the same place.
Result<ScopedRepository> official_grant(const CatalogService& service, const GithubOfficialSecret& secret,
                                        const RepositoryPair& pair, bool can_comment) {
  auto client = stored_broker(service, secret.origin);
  if (!client) return std::unexpected(std::move(client.error()));
  auto granted = broker::post_grant(*client, secret.token,
                                    broker::GrantRequest{.installation_id = pair.first, .repository_id = pair.second});
  if (!granted) return failure(broker::broker_error_text(granted.error()));
  // Checked before the scope is built, so a malformed token is neither stored nor sent back in a
  // revocation.
  if (!broker::is_broker_token(granted->token)) return failure(kBrokerUnavailable);
  // The scope exists before the pair check because the mismatch branch needs it to revoke the
  // token. A new generation per call tells a repeated grant of one repository from the grant it
  // replaces.
  OfficialScope scope{.origin = secret.origin, .generation = new_catalog_id(), .token = std::move(granted->token)};
  if (!is_pair(granted->repository, pair)) {
    // A token for another repository must not stay live at the broker.
    revoke_repository(service, scope);
    return failure(kConnectionChanged);
  }
  return scoped(granted->repository, can_comment, std::move(scope));
}

// Looks the repository up with the user's own token. Nothing is issued on this path, so a failure
// leaves nothing to revoke.
Result<ScopedRepository> legacy_grant(CatalogState& state, const GithubSecret& secret, const RepositoryPair& pair) {
  const auto client = shared_github_client(state);
  // Starts out as a failure, so that an exception from the request leaves an error to report
  // instead of an unset result.
  std::expected<GitHubRepository, github::CatalogGitHubError> seen =
      std::unexpected(github::CatalogGitHubError::message(github::kRequestUnfinished));
  try {
    auto budget = github::request_budget(client);
    seen = github::resolve_installation_repository(client, budget, secret.access_token, pair.first, pair.second);
  } catch (...) {
    // The request ended without an answer.
  }
  if (!seen) return failure(github::github_error_text(seen.error()));
  if (!is_pair(*seen, pair)) return failure(kConnectionChanged);
  // Accounts of the user's own GitHub App are read-only: never a comment grant.
  return scoped(*seen, false, std::nullopt);
}

// Saves the grant for the bot read at admission; a fresh broker token that
// cannot be kept is revoked again.
Result<CatalogView> save_grant(CatalogService& service, std::string_view bot_id, const Viewer& viewer,
                               std::string_view account_id, std::optional<ScopedRepository> repository) {
  // Copied before `repository` is moved into assign_account, since the undo step needs the token
  // after that move. It is empty for legacy and non-GitHub grants, and undo then does nothing.
  const std::optional<OfficialScope> fresh = repository ? repository->official : std::nullopt;
  auto undo = [&] {
    if (fresh) revoke_repository(service, *fresh);
  };
  // The identity is checked again because network calls have run since admission, and the bot may
  // have gone or changed its owner key meanwhile. Passing false keeps this check from creating an
  // identity.
  auto again = broker_client::verify_bot_identity(*service.state, bot_id, false);
  if (!again || !*again || !viewer.owner || **again != *viewer.owner) {
    undo();
    return failure(kConnectionChanged);
  }
  auto superseded = assign_account(*service.state, account_id, std::move(repository), *viewer.owner);
  if (!superseded) {
    undo();
    return std::unexpected(std::move(superseded.error()));
  }
  // Replaced tokens are revoked only once the new grant is saved; a failed save thus leaves the
  // bot's earlier grant usable.
  for (const OfficialScope& scope : *superseded) revoke_repository(service, scope);
  return catalog_view(service, viewer);
}

}  // namespace

Result<Secret> fresh_account_secret(CatalogService& service, std::string_view account_id) {
  return catalog_github::refresh_connection_token(*service.state, account_id);
}

Result<CatalogView> list_repositories(CatalogService& service, const Viewer& viewer, std::string_view account_id) {
  auto secret = fresh_account_secret(service, account_id);
  if (!secret) return std::unexpected(std::move(secret.error()));
  std::vector<GitHubRepository> repositories;
  // The kind of secret picks the source: the broker lists for an official account, GitHub itself
  // for a legacy one. Any other secret has no repositories to list.
  if (const auto* official = std::get_if<GithubOfficialSecret>(&*secret)) {
    auto client = stored_broker(service, official->origin);
    if (!client) return std::unexpected(std::move(client.error()));
    auto listed = broker::post_repositories(*client, official->token);
    if (!listed) return failure(broker::broker_error_text(listed.error()));
    repositories = std::move(*listed);
  } else if (const auto* legacy = std::get_if<GithubSecret>(&*secret)) {
    const auto client = shared_github_client(*service.state);
    std::expected<std::vector<GitHubRepository>, github::CatalogGitHubError> listed =
        std::unexpected(github::CatalogGitHubError::message(github::kRequestUnfinished));
    try {
      listed = github::list_accessible_repositories(client, legacy->access_token);
    } catch (...) {
      // The request ended without an answer.
    }
    if (!listed) return failure(github::github_error_text(listed.error()));
    repositories = std::move(*listed);
  } else {
    return failure(kNotGitHub);
  }
  auto view = catalog_view(service, viewer);
  if (!view) return view;
  for (const GitHubRepository& repository : repositories) {
    // The id is the text that assign and revokeRepository take back, such as "7:42" for
    // installation 7 and repository 42.
    view->repositories.push_back(CatalogRepositoryView{
        .id = repository_selection(repository.installation_id, repository.id), .label = repository.full_name});
  }
  return view;
}

Result<CatalogView> assign_account_to_bot(CatalogService& service, std::string_view bot_id, const Viewer& viewer,
                                          const catalog_request::Assign& request) {
  auto account = find_account(service, request.accountId);
  if (!account) return std::unexpected(std::move(account.error()));
  if (account->provider != CatalogProvider::Github) {
    if (request.repositoryId) return failure(kOnlyGitHubRepositories);
    return save_grant(service, bot_id, viewer, account->id, std::nullopt);
  }
  // The choice is checked and parsed before the secret is refreshed, so an unusable one costs no
  // refresh.
  if (!request.repositoryId) return failure(kChooseGrantedRepository);
  auto pair = parse_repository_id(*request.repositoryId);
  if (!pair) return std::unexpected(std::move(pair.error()));
  auto secret = fresh_account_secret(service, account->id);
  if (!secret) return std::unexpected(std::move(secret.error()));

  // This error stands if the refreshed secret turns out to be neither kind of GitHub secret.
  Result<ScopedRepository> repository = failure(kConnectionChanged);
  if (const auto* official = std::get_if<GithubOfficialSecret>(&*secret)) {
    repository = official_grant(service, *official, *pair, request.canComment);
  } else if (const auto* legacy = std::get_if<GithubSecret>(&*secret)) {
    repository = legacy_grant(*service.state, *legacy, *pair);
  }
  if (!repository) return std::unexpected(std::move(repository.error()));
  return save_grant(service, bot_id, viewer, account->id, std::move(*repository));
}

Result<CatalogView> revoke_bot_grants(CatalogService& service, const Viewer& viewer, std::string_view account_id,
                                      std::optional<RepositoryPair> pair) {
  bool accepted = false;
  // A bot without an identity holds no grant to remove.
  if (viewer.owner) {
    // Without `pair` the account's grants to this owner all go; with it, just that repository's.
    auto removed = revoke_grants(*service.state, *viewer.owner, account_id, pair);
    if (!removed) return std::unexpected(std::move(removed.error()));
    for (const OfficialScope& scope : *removed) {
      auto client = stored_broker(service, scope.origin);
      // A broker that cannot be reached skips one scope, not the rest. The grants are already out
      // of the settings by now.
      if (!client) continue;
      auto receipt = broker::post_revoke(*client, scope.token);
      if (receipt && receipt->ok) accepted = true;
    }
  }
  auto view = catalog_view(service, viewer);
  if (view) view->remoteRevoked = accepted;
  return view;
}

Result<CatalogView> disconnect_catalog_account(CatalogService& service, std::string_view account_id) {
  Result<std::optional<Account>> removed = std::optional<Account>();
  {
    auto lock = catalog_github::account_lock(*service.state, account_id);
    // The lock covers only the removal from the settings and is released before the provider is
    // called below.
    std::lock_guard hold(*lock);
    removed = remove_account(*service.state, account_id);
  }
  if (!removed) return std::unexpected(std::move(removed.error()));
  // An account that was already gone is no error: `removed` then holds nothing, no provider is
  // called and the result is false. The secret comes from the removed record because the settings
  // no longer have it.
  const bool revoked = *removed && disconnect_account(service, (*removed)->secret);
  auto view = catalog_view(service, Viewer{});
  if (view) view->remoteRevoked = revoked;
  return view;
}

void revoke_repository(const CatalogService& service, const OfficialScope& scope) {
  auto client = stored_broker(service, scope.origin);
  if (!client) return;
  (void)broker::post_revoke(*client, scope.token);
}

}  // namespace tarn::bots::bot_catalog
