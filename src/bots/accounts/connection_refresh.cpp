#include "bots/accounts/connection_refresh.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/mcp_sign_in.hpp"
#include "core/log.hpp"
#include "core/unix_secs.hpp"
#include "github/user_token_refresh.hpp"

namespace tarn::bots::catalog_github {
namespace {

namespace gh = tarn_github::catalog_github;
using bot_catalog::CatalogState;
using bot_catalog::Result;

using bot_catalog::failure;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The secret kept after a failed save, while the stored account is still the one it replaces.
std::optional<Secret> kept_secret(CatalogState& state, const Account& stored) {
  std::lock_guard guard(state.refresh_table_lock);
  auto found = state.kept_secrets.find(stored.id);
  if (found == state.kept_secrets.end()) return std::nullopt;
  if (found->second.version != stored.version) {
    state.kept_secrets.erase(found);  // the account was replaced or connected again meanwhile
    return std::nullopt;
  }
  return found->second.secret;
}

void keep_secret(CatalogState& state, const Account& stored, Secret secret) {
  std::lock_guard guard(state.refresh_table_lock);
  state.kept_secrets.insert_or_assign(stored.id, CatalogState::KeptSecret{stored.version, std::move(secret)});
}

void drop_kept_secret(CatalogState& state, std::string_view account_id) {
  std::lock_guard guard(state.refresh_table_lock);
  if (auto found = state.kept_secrets.find(account_id); found != state.kept_secrets.end()) {
    state.kept_secrets.erase(found);
  }
}

// A new secret when this one is about to expire, none while it still serves.
Result<std::optional<Secret>> refreshed(CatalogState& state, const Secret& secret) {
  const std::int64_t now = unix_now();
  if (const auto* mcp = std::get_if<OfficialMcpSecret>(&secret)) {
    const auto& expires = mcp->grant.expires_at;
    if (!expires || tarn_core::unix_secs::saturating_add(now, gh::kRefreshMargin) < *expires) {
      return std::optional<Secret>();
    }
    auto grant = catalog_mcp_oauth::refresh_grant(mcp->grant);
    if (!grant) {
      if (!reconnect_needed_error(std::move(grant.error()))) return failure(gh::kConnectionExpired);
      return failure(gh::kConnectionNotNow);
    }
    return std::optional<Secret>(OfficialMcpSecret{.grant = std::move(*grant)});
  }
  const auto* github = std::get_if<GithubSecret>(&secret);
  if (github == nullptr) return std::optional<Secret>();  // a broker session is never refreshed here
  switch (gh::stored_token_step(github->expires_at, github->refresh_expires_at, github->refresh_token.has_value(),
                                now)) {
    case gh::StoredTokenStep::Keep:
      return std::optional<Secret>();
    case gh::StoredTokenStep::Expired:
      return failure(gh::kConnectionExpired);
    case gh::StoredTokenStep::Refresh:
      break;
  }
  auto client = bot_catalog::shared_github_client(state);
  auto client_id = gh::validate_client_id(github->client_id);
  if (!client_id) return failure(gh::kConnectionNotNow);
  if (!gh::check_refresh_token(*github->refresh_token)) return failure(gh::kConnectionExpired);
  auto pair = gh::refresh_user_access(client, *client_id, *github->refresh_token);
  if (!pair) return failure(gh::refresh_failure_text(pair.error()));
  tarn_github::catalog_github_tokens::TokenResponse answer{.access_token = std::move(pair->access_token),
                                                          .refresh_token = std::move(pair->refresh_token),
                                                          .expires_in = pair->expires_in,
                                                          .refresh_token_expires_in = pair->refresh_token_expires_in};
  return std::optional<Secret>(bot_catalog::secret_from_token_response(github->client_id, answer, unix_now()));
}

}  // namespace

std::shared_ptr<std::mutex> account_lock(CatalogState& state, std::string_view account_id) {
  std::lock_guard guard(state.refresh_table_lock);
  auto found = state.refresh_locks.find(account_id);
  if (found == state.refresh_locks.end()) {
    found = state.refresh_locks.emplace(std::string(account_id), std::make_shared<std::mutex>()).first;
  }
  return found->second;
}

Result<Secret> refresh_connection_token(CatalogState& state, std::string_view account_id) {
  auto lock = account_lock(state, account_id);
  std::lock_guard hold(*lock);
  auto stored = check_connection_revision(state, account_id);
  if (!stored) return std::unexpected(std::move(stored.error()));

  auto kept = kept_secret(state, *stored);
  const Secret& current = kept ? *kept : stored->secret;
  auto next = refreshed(state, current);
  if (!next) return std::unexpected(std::move(next.error()));
  if (!*next && !kept) return stored->secret;

  Secret secret = *next ? std::move(**next) : std::move(*kept);
  auto saved = bot_catalog::replace_account_secret(state, account_id, stored->version, secret);
  if (saved) {
    drop_kept_secret(state, account_id);
    return secret;
  }
  if (!*next) {
    // A kept secret was shown failing once already; it still serves this session.
    tarn_core::log::warn("bot_catalog", "a refreshed connection is still not saved");
    return secret;
  }
  keep_secret(state, *stored, std::move(secret));
  return std::unexpected(std::move(saved.error()));
}

}  // namespace tarn::bots::catalog_github
