/*
 * Answers a bot's requests for data from its connected services and prepares pull request reviews.
 * Every entry point resolves the grant, fetches over the network, then resolves the grant again
 * before handing over the result. The connector read compares the whole assignment and picks its
 * route by the type of the stored secret; the two pull request functions go through the broker and
 * compare the grant's generation. Failures travel back as plain sentences in the error side of the
 * result.
 */
#include "bots/connectors/connector_reads.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connection_refresh.hpp"
#include "bots/accounts/connector_list.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/mcp/hosted_read.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "github/broker_client.hpp"
#include "github/catalog_github.hpp"
#include "github/pull_request_forms.hpp"
#include "github/repository_summary.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
namespace broker = tarn_github::broker_client;
using bot_catalog::CatalogState;
using bot_catalog::Result;

constexpr std::string_view kNotObject = "Arguments must be an object.";
constexpr std::string_view kChooseId = "Choose a GitHub repository ID.";
constexpr std::string_view kOnlyRepositoryId = "Pass only the repositoryId from your connected repositories.";
constexpr std::string_view kNotAllowed = "This connector does not allow that operation.";
constexpr std::string_view kNotSmall = "Arguments must be a small JSON object.";
constexpr std::string_view kSummaryUnwritable = "Could not read the GitHub summary.";
constexpr std::string_view kPullUnwritable = "Could not read the pull request.";
constexpr std::string_view kPullMoved = "The repository or pull request changed. Read it again first.";
// Measured in bytes of the written JSON; exactly 8192 still passes.
constexpr std::size_t kMaxMcpArguments = 8192;

using bot_catalog::failure;

std::expected<broker::BrokerClient, std::string> broker_for(std::string_view origin) {
  // The origin comes from the stored grant, so it is checked against the broker address configured
  // now before a client is made for it.
  return broker::check_broker_unchanged(origin, broker::configured_broker_address(), broker_platform());
}

// A record as the JSON text handed to the bot; none when it is not valid UTF-8.
template <typename T>
std::optional<std::string> answer_text(const T& record) {
  return broker::body_text(json::to_json(record));
}

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string cut_characters(std::string text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // inside a character
    // Tested at the first byte of a character, so the cut can't split one. With "aé" and limit 1,
    // "a" makes seen 1 and the lead byte of "é" cuts the text to "a". Text of exactly `limit`
    // characters meets no further lead byte and stays whole.
    if (seen == limit) {
      text.resize(at);
      break;
    }
    ++seen;
  }
  return text;
}

// The repository selection of a GitHub read: none for empty arguments.
Result<std::optional<std::string>> github_selection(const json::Value& arguments) {
  const auto* object = arguments.as_object();
  if (object == nullptr) return failure(kNotObject);
  // No selection is passed on as none, which leaves the choice of repository to the grant lookup.
  if (object->empty()) return std::optional<std::string>();
  const auto* id = object->find("repositoryId");
  // The size test refuses extra keys even when repositoryId is there, so a misplaced argument is
  // reported instead of ignored.
  if (id == nullptr || object->size() != 1) return failure(kOnlyRepositoryId);
  // The id must be text: "42" is taken, the number 42 is refused.
  if (!id->is_string()) return failure(kChooseId);
  return std::optional<std::string>(*id->as_string());
}

bool same_repository(const tarn_github::GitHubRepository& answered, const ScopedRepository& granted) {
  // Compares ids and not names, so a renamed repository still counts as the same one.
  return answered.id == granted.repository && answered.installation_id == granted.installation;
}

Result<std::string> github_app_summary(CatalogState& state, const GithubSecret& secret, const Assignment& grant) {
  // The repository is optional in an assignment, so it must be checked before the ids below are
  // read from it.
  if (!grant.repository) return failure(bot_catalog::kNotGranted);
  auto summary = tarn_github::catalog_github::read_repository_summary(
      bot_catalog::shared_github_client(state), secret.access_token, grant.repository->installation,
      grant.repository->repository);
  if (!summary) return std::unexpected(tarn_github::catalog_github::github_error_text(summary.error()));
  auto text = answer_text(*summary);
  if (!text) return failure(kSummaryUnwritable);
  return std::move(*text);
}

Result<std::string> broker_summary(const Assignment& grant) {
  if (!grant.repository || !grant.repository->official) return failure(bot_catalog::kNotGranted);
  // The origin and the token both come from the grant's own scope, not from the account's secret.
  const OfficialScope& scope = *grant.repository->official;
  auto client = broker_for(scope.origin);
  if (!client) return std::unexpected(std::move(client.error()));
  auto summary = broker::post_summary(*client, scope.token);
  if (!summary) return failure(broker::broker_error_text(summary.error()));
  // The request names no repository, only a token, so the answer is compared with the grant before
  // any of it is passed on.
  if (!same_repository(summary->repository, *grant.repository)) return failure(bot_catalog::kConnectionChanged);
  auto text = answer_text(*summary);
  if (!text) return failure(kSummaryUnwritable);
  return std::move(*text);
}

Result<std::string> hosted_read(const CatalogState& state, std::string_view bot_id, const CatalogRead& read,
                                const OfficialMcpSecret& secret) {
  const bool linear = read.provider == CatalogProvider::Linear && secret.grant.app == CatalogApp::Linear;
  const bool sentry = read.provider == CatalogProvider::Sentry && secret.grant.app == CatalogApp::Sentry;
  // The provider asked for and the app the token belongs to must agree, so a Linear request can't
  // be run with a Sentry token or the reverse.
  if (!linear && !sentry) return failure(bot_catalog::kConnectionChanged);
  // The arguments are written out again to measure them, so spacing in the bot's original text
  // doesn't count.
  if (!read.arguments.is_object() || json::write(read.arguments).size() > kMaxMcpArguments) {
    return failure(kNotSmall);
  }
  auto folder = existing_bot_dir(state.bots_root, bot_id);
  if (!folder) return failure(broker_client::kBotGone);
  // The check above leaves exactly one of the two flags true, so `sentry` alone tells the job
  // which service to use.
  return mcp::hosted_read_job({.bot_folder = std::move(*folder),
                               .token = secret.grant.access_token,
                               .operation = read.operation,
                               .arguments = read.arguments,
                               .sentry = sentry});
}

}  // namespace

namespace broker_client {

std::expected<std::string, std::string> connector_read(CatalogState& state, std::string_view bot_id,
                                                       const CatalogRead& read) {
  auto owner = verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(std::move(owner.error()));
  // Two different outcomes: the check above reports a failed identity lookup, this one a bot that
  // has no owner key and so can hold no grant.
  if (!*owner) return failure(bot_catalog::kNotGranted);

  // Stays none for other providers, whose arguments are checked in hosted_read instead.
  std::optional<std::string> selection;
  if (read.provider == CatalogProvider::Github) {
    auto chosen = github_selection(read.arguments);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    selection = std::move(*chosen);
  }
  auto snapshot = resolve_granted_repository(state, **owner, read.provider, selection);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Refused before the token is refreshed, so a forbidden operation costs no request to the
  // service.
  if (!bot_catalog::allows_operation(read.provider, read.operation)) return failure(kNotAllowed);

  auto secret = catalog_github::refresh_connection_token(state, snapshot->account_id);
  if (!secret) return std::unexpected(std::move(secret.error()));
  // Each call compares the grant as it stands now with the first snapshot, so two changes in a row
  // are caught as well as one.
  const auto unchanged = [&] {
    return bot_catalog::grant_unchanged(state, bot_id, **owner, read.provider, selection, *snapshot);
  };
  // Refreshing the token can take a while; this stops the read from starting on a grant that was
  // withdrawn in the meantime.
  if (!unchanged()) return failure(bot_catalog::kNotGranted);

  Result<std::string> answer = std::visit(
      [&](const auto& held) -> Result<std::string> {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, GithubSecret>) {
          return github_app_summary(state, held, *snapshot);
        } else if constexpr (std::is_same_v<Held, OfficialMcpSecret>) {
          return hosted_read(state, bot_id, read, held);
        } else {
          // Takes every secret type not named above, so a new type added to the variant lands here
          // unless it gets its own branch.
          return broker_summary(*snapshot);
        }
      },
      static_cast<const Secret::variant&>(*secret));
  if (!answer) return answer;
  // The grant may have been revoked or replaced while the read ran.
  if (!unchanged()) return failure(bot_catalog::kNotGranted);
  // The limit counts characters, not bytes, so text outside ASCII may be longer in memory than the
  // limit suggests.
  return cut_characters(std::move(*answer), kReadAnswerLimit);
}

}  // namespace broker_client

namespace bot_catalog {

bool grant_unchanged(const CatalogState& state, std::string_view bot_id, std::string_view owner,
                     CatalogProvider provider, std::optional<std::string_view> selection, const Assignment& snapshot) {
  auto current = broker_client::verify_bot_identity(state, bot_id, false);
  // A failed lookup counts as changed. The key is compared too, so a bot whose key was replaced
  // fails even before its grant is looked up.
  if (!current || !*current || **current != owner || snapshot.owner != owner) return false;
  // Must use the same selection the snapshot was resolved with, or two different grants would be
  // compared.
  auto assignment = broker_client::resolve_granted_repository(state, owner, provider, selection);
  return assignment && *assignment == snapshot;
}

std::expected<std::string, std::string> read_github_pull_request(CatalogState& state, std::string_view bot_id,
                                                                 std::optional<std::string_view> selection,
                                                                 std::uint64_t number,
                                                                 std::optional<std::uint32_t> files_page) {
  auto grant = resolve_official_grant(state, bot_id, selection, false);
  if (!grant) return std::unexpected(std::move(grant.error()));
  auto client = broker_for(grant->origin);
  if (!client) return std::unexpected(std::move(client.error()));
  // Read even when just a page of files is wanted: the details supply the revision for that page
  // and the repository to check against the grant.
  auto details = broker::get_pull(*client, grant->token, number);
  if (!details) return std::unexpected(std::move(details.error()));
  if (!same_repository(details->repository, *grant->assignment.repository)) return failure(kConnectionChanged);

  std::optional<std::string> text;
  if (!files_page) {
    text = answer_text(*details);
  } else {
    // Always the revision just read, never one the bot may still hold.
    auto page = broker::get_files_page(*client, grant->token, number, details->revision, *files_page);
    if (!page) return std::unexpected(std::move(page.error()));
    text = answer_text(*page);
  }
  if (!text) return failure(kPullUnwritable);

  auto again = resolve_official_grant(state, bot_id, selection, false);
  if (!again) return std::unexpected(std::move(again.error()));
  // Finding a grant again is not enough: one revoked and granted anew during the read has to show
  // up as a different generation, and the text already read is then dropped.
  if (again->generation != grant->generation) return failure(kConnectionChanged);
  return std::move(*text);
}

std::expected<PreparedGitHubReview, std::string> prepare_github_review(
    CatalogState& state, std::string_view bot_id, std::optional<std::string_view> selection, std::uint64_t number,
    const tarn_github::GitHubPrRevision& revision, const tarn_github::GitHubReviewDraft& draft) {
  // The draft is checked first because that needs no grant and no network.
  if (auto refused = tarn_github::catalog_github_pr::review_error_text(revision, draft)) {
    return std::unexpected(std::move(*refused));
  }
  auto grant = resolve_official_grant(state, bot_id, selection, true);
  if (!grant) return std::unexpected(std::move(grant.error()));
  auto client = broker_for(grant->origin);
  if (!client) return std::unexpected(std::move(client.error()));
  auto details = broker::get_pull(*client, grant->token, number);
  if (!details) return std::unexpected(std::move(details.error()));
  // The revision must equal the one the review was written for. If commits arrived since, its
  // comments could point at lines that have moved, so the bot is told to read the pull request
  // again.
  if (!same_repository(details->repository, *grant->assignment.repository) || details->number != number ||
      details->state != "open" || details->revision != revision) {
    return failure(kPullMoved);
  }
  auto again = resolve_official_grant(state, bot_id, selection, true);
  if (!again) return std::unexpected(std::move(again.error()));
  if (again->generation != grant->generation) return failure(kPullMoved);
  // The generation travels with the review, so it stays known which state of the grant the review
  // was checked against. Nothing is posted to the pull request here.
  return PreparedGitHubReview{.repository = grant->assignment.repository->label,
                              .generation = grant->generation,
                              .review = {.number = number, .revision = revision, .draft = draft}};
}

}  // namespace bot_catalog

}  // namespace tarn::bots
