#include "bots/accounts/connector_list.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "bots/accounts/connection_grants.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"

namespace tarn::bots::bot_catalog {

namespace {

struct Operation {
  CatalogProvider provider;
  std::string_view name;
  std::string_view description;
};

constexpr Operation kOperations[] = {
    {CatalogProvider::Github, "summarize_repository",
     "Read open pull requests, checks and recent CI runs. Empty arguments."},
    {CatalogProvider::Linear, "list_issues", "Find issues. Optional query, team and limit."},
    {CatalogProvider::Linear, "get_issue", "Read an issue. Supply id."},
    {CatalogProvider::Sentry, "find_organizations", "List accessible organizations. Empty arguments."},
    {CatalogProvider::Sentry, "search_issues", "Search issues. Supply organizationSlug and query."},
    {CatalogProvider::Sentry, "get_issue_details", "Read an issue. Supply organizationSlug and issueId."},
};

struct KnownBot {
  std::string owner;
  std::string name;
};

// Owner keys paired with bot names; bots without a readable key are left out.
std::vector<KnownBot> keyed_bots(const CatalogState& state) {
  std::vector<KnownBot> out;
  auto bots = list_bots(state.bots_root);
  if (!bots) {
    tarn_core::log::warn("bot_catalog", "bots could not be listed for the catalogue");
    return out;
  }
  for (const BotSummary& bot : *bots) {
    auto key = broker_client::verify_bot_identity(state, bot.id, false);
    if (key && *key) out.push_back({std::move(**key), bot.name});
  }
  return out;
}

}  // namespace

bool allows_operation(CatalogProvider provider, std::string_view operation) {
  return std::ranges::any_of(kOperations, [&](const Operation& allowed) {
    return allowed.provider == provider && allowed.name == operation;
  });
}

Result<std::vector<CatalogAccountView>> catalog_accounts(const CatalogState& state,
                                                         const std::optional<std::string>& owner) {
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  std::vector<KnownBot> bots;
  if (!owner && !saved->assignments.empty()) bots = keyed_bots(state);

  std::vector<CatalogAccountView> views;
  for (const Account& account : saved->accounts) {
    CatalogAccountView view{.id = account.id,
                            .provider = account.provider,
                            .label = account.label,
                            .officialGithub = std::holds_alternative<GithubOfficialSecret>(account.secret)};
    for (const Assignment& assignment : saved->assignments) {
      if (assignment.account_id != account.id) continue;
      if (owner && assignment.owner == *owner) {
        view.assigned = true;
        if (const auto& repository = assignment.repository) {
          view.grants.push_back(CatalogGrantView{
              .id = repository_selection(repository->installation, repository->repository),
              .label = repository->label,
              .canComment = repository->official.has_value() && repository->can_comment});
        }
      }
    }
    for (const KnownBot& bot : bots) {
      const bool uses = std::ranges::any_of(saved->assignments, [&](const Assignment& assignment) {
        return assignment.account_id == account.id && assignment.owner == bot.owner;
      });
      if (uses) view.usedBy.push_back(bot.name);
    }
    std::ranges::sort(view.grants, [](const CatalogGrantView& a, const CatalogGrantView& b) {
      return std::tie(a.label, a.id) < std::tie(b.label, b.id);
    });
    if (!view.grants.empty()) view.repository = view.grants.front().label;
    views.push_back(std::move(view));
  }
  return views;
}

std::optional<ConnectionEntry> connection_entry(const CatalogAccountView& view) {
  if (!view.assigned) return std::nullopt;
  ConnectionEntry entry{.provider = view.provider, .repository = view.repository, .repositories = view.grants};
  if (view.provider != CatalogProvider::Github) entry.server = std::string(provider_name(view.provider));
  entry.commentReviews = std::ranges::any_of(view.grants, &CatalogGrantView::canComment);
  for (const Operation& operation : kOperations) {
    if (operation.provider == view.provider) entry.operations.emplace_back(operation.name, operation.description);
  }
  return entry;
}

Result<std::string> connector_grant_for_bot(const CatalogState& state, std::string_view bot_id) {
  auto owner = broker_client::verify_bot_identity(state, bot_id, false);
  if (!owner) return std::unexpected(owner.error());
  ConnectorList list;
  // A bot without an owner key holds no grant.
  if (*owner) {
    auto views = catalog_accounts(state, *owner);
    if (!views) return std::unexpected(views.error());
    for (const CatalogAccountView& view : *views) {
      if (auto entry = connection_entry(view)) list.connections.push_back(std::move(*entry));
    }
  }
  return tarn_core::json::to_json(list);
}

}  // namespace tarn::bots::bot_catalog
