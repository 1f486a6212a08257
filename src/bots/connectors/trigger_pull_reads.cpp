/*
 * Reads one pull request, or one page of its changed files, for a bot and hands it back as JSON
 * text. The bot's grant is resolved first and picks the road: through the broker when it carries
 * an official scope, otherwise straight to GitHub with the account's own token. Both roads fetch
 * the details before any files page and stop if repository, installation, head or state no longer
 * fit. Afterwards identity and grant are resolved again, and what was read is dropped if either
 * differs.
 */
#include "bots/connectors/trigger_pull_reads.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connection_refresh.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/model/catalog_records.hpp"
#include "core/json_record.hpp"
#include "github/broker_client.hpp"
#include "github/catalog_github.hpp"
#include "github/github_records.hpp"
#include "github/pull_request_reads.hpp"

namespace tarn::bots::broker_client {
namespace {

namespace json = tarn_core::json;
namespace broker = tarn_github::broker_client;
namespace rest = tarn_github::catalog_github;
using bot_catalog::CatalogState;
using bot_catalog::Result;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// The owner key and the grant on the repository, as they stand now.
struct GrantSnapshot {
  std::string owner;
  Assignment assignment;
};

// Two kinds of failure come out: an error from the lookups keeps its own text, while a bot without
// an owner key gets kNotGranted. The false passed on asks for the key without making one.
Result<GrantSnapshot> current_grant(const CatalogState& state, std::string_view bot_id, std::uint64_t repository_id) {
  auto owner = verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!*owner) return failure(bot_catalog::kNotGranted);
  auto assignment = bot_catalog::resolve_granted_repository_by_id(state, **owner, repository_id);
  if (!assignment) return std::unexpected(std::move(assignment.error()));
  return GrantSnapshot{.owner = std::move(**owner), .assignment = std::move(*assignment)};
}

template <typename T>
Result<std::string> answer_text(const T& record) {
  auto text = broker::body_text(json::to_json(record));
  if (!text) return failure(kPullUnreadable);
  return std::move(*text);
}

// Compares what the reply says about itself, not what was asked for, so a repository reached
// through another installation fails even when its id fits. Any state other than exactly "open"
// counts as moved on.
bool still_the_jobs(const tarn_github::GitHubPullRequestDetails& details, const ScopedRepository& granted,
                    std::string_view head_sha) {
  return details.repository.id == granted.repository && details.repository.installation_id == granted.installation &&
         details.revision.head_sha == head_sha && details.state == "open";
}

Result<std::string> read_through_broker(const ScopedRepository& granted, const OfficialScope& scope,
                                        std::uint64_t number, std::string_view head_sha,
                                        std::optional<std::uint32_t> page) {
  // The scope's stored origin is held against the address configured now, and a mismatch returns
  // before the scope's token is sent.
  auto client = broker::check_broker_unchanged(scope.origin, broker::configured_broker_address(), broker_platform());
  if (!client) return std::unexpected(std::move(client.error()));
  auto details = broker::get_pull(*client, scope.token, number);
  if (!details) return std::unexpected(std::move(details.error()));
  if (!still_the_jobs(*details, granted, head_sha)) return failure(kPullMovedOn);
  if (!page) return answer_text(*details);
  // This revision's head was just matched against head_sha, so the page belongs to the commit of
  // the event.
  auto files = broker::get_files_page(*client, scope.token, number, details->revision, *page);
  if (!files) return std::unexpected(std::move(files.error()));
  return answer_text(*files);
}

Result<std::string> read_through_app(CatalogState& state, const Assignment& assignment, std::uint64_t number,
                                     std::string_view head_sha, std::optional<std::uint32_t> page) {
  // Dereferenced without a test: the caller has already refused an assignment that has no
  // repository.
  const ScopedRepository& granted = *assignment.repository;
  const rest::GitHubRestClient client = bot_catalog::shared_github_client(state);
  auto secret = catalog_github::refresh_connection_token(state, assignment.account_id);
  if (!secret) return std::unexpected(std::move(secret.error()));
  // The pointer looks into secret, which has to stay alive until the last request. An account
  // holding another kind of secret ends here, before the pull request is asked for.
  const auto* github = std::get_if<GithubSecret>(&*secret);
  if (github == nullptr) return failure(kNoLocalCredentials);
  auto details =
      rest::read_pull_request_details(client, github->access_token, granted.installation, granted.repository, number);
  if (!details) return std::unexpected(rest::github_error_text(details.error()));
  if (!still_the_jobs(*details, granted, head_sha)) return failure(kPullMovedOn);
  if (!page) return answer_text(*details);
  // Always the revision just read, never one the bot may hold.
  auto files = rest::read_pull_request_files(client, github->access_token, granted.installation, granted.repository,
                                             number, details->revision, *page);
  if (!files) return std::unexpected(rest::github_error_text(files.error()));
  return answer_text(*files);
}

}  // namespace

std::expected<std::string, std::string> read_trigger_pull_request(CatalogState& state, std::string_view bot_id,
                                                                  std::uint64_t repository_id, std::uint64_t number,
                                                                  std::string_view head_sha,
                                                                  std::optional<std::uint32_t> page) {
  auto before = current_grant(state, bot_id, repository_id);
  if (!before) return std::unexpected(std::move(before.error()));
  const Assignment& assignment = before->assignment;
  // Both roads rely on this check, as they dereference the repository and compare replies with its
  // id.
  if (!assignment.repository || assignment.repository->repository != repository_id) {
    return failure(bot_catalog::kNotGranted);
  }
  const ScopedRepository& granted = *assignment.repository;
  auto answer = granted.official ? read_through_broker(granted, *granted.official, number, head_sha, page)
                                 : read_through_app(state, assignment, number, head_sha, page);
  // A failed read returns its own error at once; it holds no pull request data that the second
  // grant check would need to withhold.
  if (!answer) return answer;

  // A grant that changed while the read ran never answers with what it read.
  auto owner = verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!*owner || **owner != before->owner) return failure(bot_catalog::kNotGranted);
  auto again = bot_catalog::resolve_granted_repository_by_id(state, **owner, repository_id);
  if (!again) return std::unexpected(std::move(again.error()));
  // The whole assignment is compared, so a grant renewed for the same repository and installation
  // but with a new generation, say gen-1 to gen-2, still discards the answer.
  if (*again != assignment) return failure(bot_catalog::kNotGranted);
  return answer;
}

}  // namespace tarn::bots::broker_client
