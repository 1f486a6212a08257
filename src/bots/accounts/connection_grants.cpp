/*
 * Decides which stored grant a bot may use and gives back what the caller needs from it. A bot id
 * is first turned into the owner key kept in the bot's folder, and grants are matched against that
 * key, not the id. The resolvers load the connector settings afresh and narrow them to exactly one
 * assignment through a shared matcher; the official, webhook and publishing variants then check
 * rights and pick out fields. Secrets are replaced by comparing versions: a caller reads an
 * account, keeps its version and hands it back, and the write happens only if that version is
 * still stored.
 */
#include "bots/accounts/connection_grants.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>

#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/owner_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

using bot_catalog::Result;

namespace {

using bot_catalog::failure;

// The repository condition of a resolver; none matches every grant.
template <typename Condition>
Result<Assignment> single_match(const Saved& saved, std::string_view owner, CatalogProvider provider,
                                Condition&& condition) {
  // Points into the loaded settings, which the caller keeps alive; the result is copied out at the
  // end.
  const Assignment* found = nullptr;
  for (const Assignment& assignment : saved.assignments) {
    if (assignment.owner != owner || !condition(assignment)) continue;
    // A grant counts only while its account exists and belongs to the asked provider, so a grant
    // left behind by a removed account is passed over and cannot make the result ambiguous.
    const bool account = std::ranges::any_of(saved.accounts, [&](const Account& candidate) {
      return candidate.id == assignment.account_id && candidate.provider == provider;
    });
    if (!account) continue;
    // A second match ends the search with an error; choosing the first would make the result
    // depend on the order in the file.
    if (found) return failure(bot_catalog::kAmbiguousRepository);
    found = &assignment;
  }
  if (!found) return failure(bot_catalog::kNotGranted);
  return *found;
}

// Gives each number one single spelling, so that two different texts cannot name the same
// repository.
std::optional<std::uint64_t> canonical_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use up the whole text: "34:56" stops at the colon and is refused, as are empty
  // text, a number past 64 bits and zero.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  // Turned back to decimal it must give the same characters: no sign, no leading zero.
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

// The owner key of a bot that must already hold one.
Result<std::string> granted_owner(const bot_catalog::CatalogState& state, std::string_view bot_id) {
  // Asks without creating: a key made here would be new and could match no grant, so a bot without
  // one is answered as not granted.
  auto owner = broker_client::verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return failure(bot_catalog::kNotGranted);
  // The first star opens the result and the second the optional, which the check above has shown
  // to be filled.
  return std::move(**owner);
}

}  // namespace

namespace broker_client {

Result<std::optional<std::string>> verify_bot_identity(const bot_catalog::CatalogState& state,
                                                       std::string_view bot_id, bool create) {
  // The folder is looked up first, so an unknown bot gets its own error and no key is made for it.
  auto folder = existing_bot_dir(state.bots_root, bot_id);
  if (!folder) return failure(kBotGone);
  if (create) {
    auto made = bot_catalog::ensure_owner_key(*folder);
    if (!made) return failure(kIdentityUnverified);
    return std::optional<std::string>(std::move(*made));
  }
  auto read = bot_catalog::read_owner_key(*folder);
  if (!read) return failure(kIdentityUnverified);
  // A bot without a key is a success holding none; only a key that cannot be read properly is an
  // error.
  return std::move(*read);
}

Result<Assignment> resolve_granted_repository(const bot_catalog::CatalogState& state, std::string_view owner,
                                              CatalogProvider provider, std::optional<std::string_view> selection) {
  std::optional<bot_catalog::RepositoryPair> pair;
  if (selection) {
    // A malformed selection never reads the settings.
    auto parsed = bot_catalog::parse_repository_selection(*selection);
    if (!parsed) return std::unexpected(parsed.error());
    pair = *parsed;
  }
  auto saved = bot_catalog::load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // Without a selection every grant of the owner on this provider fits, also one without a
  // repository. With a selection both numbers must agree, and a grant without a repository never
  // fits.
  return single_match(*saved, owner, provider, [&](const Assignment& assignment) {
    return !pair || (assignment.repository && assignment.repository->installation == pair->first &&
                     assignment.repository->repository == pair->second);
  });
}

}  // namespace broker_client

namespace bot_catalog {

Result<RepositoryPair> parse_repository_selection(std::string_view text) {
  // Splits at the first colon; a second one stays in the repository part, where the number check
  // refuses it.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return failure(kChooseRepository);
  auto installation = canonical_number(text.substr(0, colon));
  auto repository = canonical_number(text.substr(colon + 1));
  if (!installation || !repository) return failure(kChooseRepository);
  return RepositoryPair{*installation, *repository};
}

std::string repository_selection(std::uint64_t installation, std::uint64_t repository) {
  return std::to_string(installation) + ":" + std::to_string(repository);
}

Result<Assignment> resolve_granted_repository_by_id(const CatalogState& state, std::string_view owner,
                                                    std::uint64_t repository_id) {
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // Since the installation is left out, one repository granted through two installations fits
  // twice and is reported as ambiguous.
  return single_match(*saved, owner, CatalogProvider::Github, [&](const Assignment& assignment) {
    return assignment.repository && assignment.repository->repository == repository_id;
  });
}

Result<OfficialGrant> resolve_official_grant(const CatalogState& state, std::string_view bot_id,
                                             std::optional<std::string_view> selection, bool comment_needed) {
  auto owner = granted_owner(state, bot_id);
  if (!owner) return std::unexpected(owner.error());
  auto assignment = broker_client::resolve_granted_repository(state, *owner, CatalogProvider::Github, selection);
  if (!assignment) return std::unexpected(assignment.error());
  const auto& repository = assignment->repository;
  if (!repository) return failure(kNotGranted);
  // Read-only is reported before the missing official scope, so a grant that lacks both gets the
  // read-only error when comments are needed.
  if (comment_needed && !repository->can_comment) return failure(kReadOnly);
  if (!repository->official) return failure(kOfficialFirst);
  // Copied before the assignment is moved below, because the repository reference points into that
  // assignment. The returned assignment therefore keeps its own scope as well.
  OfficialScope scope = *repository->official;
  return OfficialGrant{.assignment = std::move(*assignment),
                       .origin = std::move(scope.origin),
                       .generation = std::move(scope.generation),
                       .token = std::move(scope.token)};
}

Result<WebhookGrant> resolve_webhook_grant(const CatalogState& state, std::string_view owner,
                                           std::string_view selection) {
  auto assignment = broker_client::resolve_granted_repository(state, owner, CatalogProvider::Github, selection);
  if (!assignment) return std::unexpected(assignment.error());
  if (!assignment->repository) return failure(kNotGranted);
  ScopedRepository& repository = *assignment->repository;
  // The selection can be kept as given: it was parsed on the way here, and only the canonical
  // spelling passes. Neither an official scope nor the right to comment is asked for.
  return WebhookGrant{.account_id = std::move(assignment->account_id),
                      .selection = std::string(selection),
                      .webhook_generation = std::move(repository.webhook_generation),
                      .label = std::move(repository.label),
                      .repository = repository.repository};
}

Result<std::optional<OfficialScope>> resolve_publishing_grant(const CatalogState& state, std::string_view bot_id,
                                                              std::uint64_t repository_id) {
  auto owner = granted_owner(state, bot_id);
  if (!owner) return std::unexpected(owner.error());
  auto assignment = resolve_granted_repository_by_id(state, *owner, repository_id);
  if (!assignment) return std::unexpected(assignment.error());
  if (!assignment->repository) return failure(kNotGranted);
  const ScopedRepository& repository = *assignment->repository;
  // The right to comment matters only when there is an official scope to publish under. A grant
  // without one succeeds with none, even if it is read-only.
  if (repository.official && !repository.can_comment) return failure(kReadOnly);
  return repository.official;
}

Secret secret_from_token_response(std::string_view client_id,
                                  const tarn_github::catalog_github_tokens::TokenResponse& answer,
                                  std::int64_t now) {
  auto expiry = [now](const std::optional<std::uint64_t>& lifetime) -> std::optional<std::int64_t> {
    if (!lifetime) return std::nullopt;
    // Capped while still unsigned, since a lifetime above the signed limit would turn negative in
    // the cast. With now at 1000, a lifetime of 28800 gives 29800.
    const auto capped = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*lifetime, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    return tarn_core::unix_secs::saturating_add(now, capped);
  };
  return GithubSecret{.client_id = std::string(client_id),
                      .access_token = answer.access_token.value_or(""),
                      .refresh_token = answer.refresh_token,
                      .refresh_expires_at = expiry(answer.refresh_token_expires_in),
                      .expires_at = expiry(answer.expires_in)};
}

Result<void> replace_account_secret(CatalogState& state, std::string_view account_id, std::string_view version,
                                    const Secret& secret) {
  Result<void> outcome;
  // Up to three attempts, each reloading the settings; the last error is returned if none
  // succeeds.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Held from loading to saving, so others that take this lock cannot write in between and have
    // their change overwritten. It is released at the end of each attempt.
    std::lock_guard lock(state.file_lock);
    auto saved = load_connector_settings(state);
    if (!saved) {
      outcome = std::unexpected(saved.error());
      continue;
    }
    // Id and version must both match. An account changed since the caller read it no longer fits,
    // and its newer secret stays.
    auto account = std::ranges::find_if(saved->accounts, [&](const Account& candidate) {
      return candidate.id == account_id && candidate.version == version;
    });
    if (account == saved->accounts.end()) {
      outcome = failure(kConnectionChanged);
      continue;
    }
    account->secret = secret;
    // The new version makes the one the caller holds stale, so a second replacement with the old
    // version is refused.
    account->version = new_catalog_id();
    outcome = save_connector_settings(state, *saved);
    if (outcome) return outcome;
  }
  return outcome;
}

}  // namespace bot_catalog

namespace catalog_github {

Result<Account> check_connection_revision(const bot_catalog::CatalogState& state, std::string_view account_id) {
  auto saved = bot_catalog::load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // Searches by id alone and compares no version; the version in the returned copy is what
  // replace_account_secret expects later.
  auto account = std::ranges::find(saved->accounts, account_id, &Account::id);
  if (account == saved->accounts.end()) return failure(bot_catalog::kConnectionChanged);
  return std::move(*account);
}

std::optional<std::string> reconnect_needed_error(std::string error) {
  if (error == kReconnectNeeded) return std::nullopt;
  return error;
}

}  // namespace catalog_github

}  // namespace tarn::bots
