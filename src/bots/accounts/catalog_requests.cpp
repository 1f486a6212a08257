/*
 * Decides whether a panel request may name a bot, checks that bot's identity and hands the request
 * to the code that carries it out. run_catalog_request is the way in and keeps a fixed order: the
 * bot rule, then the identity, then the request itself with a viewer that holds the owner key. The
 * later steps rely on that order and do not test the rule again. changes_grants stands apart from
 * this path and only sorts requests for its callers.
 */
#include "bots/accounts/catalog_requests.hpp"

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "bots/accounts/catalog_grants.hpp"
#include "bots/accounts/catalog_sign_in.hpp"
#include "bots/accounts/connection_grants.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace request_kind = catalog_request;

enum class BotRule { Refused, Required, Either };

// The last branch covers Start, FinishGitHub, Poll, Cancel and Disconnect, which belong to the
// profile. A request kind added later is refused for bots until it gets a branch here.
BotRule bot_rule(const CatalogRequest& request) {
  return std::visit(
      []<typename R>(const R&) {
        if constexpr (std::is_same_v<R, request_kind::List> || std::is_same_v<R, request_kind::Repositories>) {
          return BotRule::Either;
        } else if constexpr (std::is_same_v<R, request_kind::Assign> ||
                             std::is_same_v<R, request_kind::RevokeRepository> ||
                             std::is_same_v<R, request_kind::Revoke>) {
          return BotRule::Required;
        } else {
          return BotRule::Refused;
        }
      },
      request);
}

Result<CatalogView> run_admitted(CatalogService& service, const std::optional<std::string>& bot_id,
                                 const Viewer& viewer, const CatalogRequest& request) {
  return std::visit(
      [&]<typename R>(const R& r) -> Result<CatalogView> {
        if constexpr (std::is_same_v<R, request_kind::List>) {
          return catalog_view(service, viewer);
        } else if constexpr (std::is_same_v<R, request_kind::Start>) {
          return start_sign_in(service, r.provider);
        } else if constexpr (std::is_same_v<R, request_kind::FinishGitHub>) {
          return finish_github_sign_in(service, r.flowId, r.code);
        } else if constexpr (std::is_same_v<R, request_kind::Poll>) {
          return poll_sign_in(service, r.flowId);
        } else if constexpr (std::is_same_v<R, request_kind::Cancel>) {
          return cancel_sign_in(service, r.flowId);
        } else if constexpr (std::is_same_v<R, request_kind::Repositories>) {
          return list_repositories(service, viewer, r.accountId);
        } else if constexpr (std::is_same_v<R, request_kind::Assign>) {
          // The optional is read without a test because bot_rule marks Assign as Required, so a
          // request without a bot has been turned away already.
          return assign_account_to_bot(service, *bot_id, viewer, r);
        } else if constexpr (std::is_same_v<R, request_kind::RevokeRepository>) {
          auto pair = parse_repository_id(r.repositoryId);
          if (!pair) return std::unexpected(std::move(pair.error()));
          // A parsed pair limits the removal to one repository, while the nullopt passed for
          // Revoke below means the whole account.
          return revoke_bot_grants(service, viewer, r.accountId, *pair);
        } else if constexpr (std::is_same_v<R, request_kind::Revoke>) {
          return revoke_bot_grants(service, viewer, r.accountId, std::nullopt);
        } else {
          // Stops the build when a new request kind has no branch, which would otherwise run as a
          // disconnect.
          static_assert(std::is_same_v<R, request_kind::Disconnect>);
          return disconnect_catalog_account(service, r.accountId);
        }
      },
      request);
}

}  // namespace

// Disconnect counts too, because removing an account drops the grants that bots hold of it.
bool changes_grants(const CatalogRequest& request) {
  return std::holds_alternative<request_kind::Assign>(request) ||
         std::holds_alternative<request_kind::RevokeRepository>(request) ||
         std::holds_alternative<request_kind::Revoke>(request) ||
         std::holds_alternative<request_kind::Disconnect>(request);
}

Result<CatalogView> run_catalog_request(CatalogService& service, const std::optional<std::string>& bot_id,
                                        const CatalogRequest& request) {
  const BotRule rule = bot_rule(request);
  if ((rule == BotRule::Refused && bot_id) || (rule == BotRule::Required && !bot_id)) {
    return std::unexpected(std::string(kBotRule));
  }
  Viewer viewer;
  if (bot_id) {
    // Only Assign may create an identity for a bot that has none. For the other kinds the owner
    // can stay empty, and revoke_bot_grants then removes nothing.
    const bool create = std::holds_alternative<request_kind::Assign>(request);
    auto owner = broker_client::verify_bot_identity(*service.state, *bot_id, create);
    if (!owner) return std::unexpected(std::move(owner.error()));
    viewer = Viewer{.bot = true, .owner = std::move(*owner)};
  }
  return run_admitted(service, bot_id, viewer, request);
}

}  // namespace tarn::bots::bot_catalog
