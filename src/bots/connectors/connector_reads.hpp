#pragma once
// The reads a bot makes of its granted connections. Each checks the bot, its
// arguments and its grant before anything leaves the process, reads, then
// checks the grant again so a grant revoked meanwhile never answers. They
// block: callers run them off the UI thread and bound their own wait.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/catalog_state.hpp"
#include "bots/model/catalog_records.hpp"
#include "bots/model/connector_read_records.hpp"
#include "github/github_records.hpp"

namespace tarn::bots {

namespace broker_client {

inline constexpr std::size_t kReadAnswerLimit = 22000;  // Unicode scalar values

/// `bot_connector_read`: one allowed operation on a granted connection, as
/// JSON text of at most 22,000 characters, or the sentence for the bot.
std::expected<std::string, std::string> connector_read(bot_catalog::CatalogState& state, std::string_view bot_id,
                                                       const CatalogRead& read);

}  // namespace broker_client

namespace bot_catalog {

/// True only when the bot's owner key and its grant still equal the snapshot.
bool grant_unchanged(const CatalogState& state, std::string_view bot_id, std::string_view owner,
                     CatalogProvider provider, std::optional<std::string_view> selection, const Assignment& snapshot);

/// A pull request of a repository granted through the broker: its details
/// when `files_page` is none, else that page of its files, as JSON text.
std::expected<std::string, std::string> read_github_pull_request(CatalogState& state, std::string_view bot_id,
                                                                 std::optional<std::string_view> selection,
                                                                 std::uint64_t number,
                                                                 std::optional<std::uint32_t> files_page);

/// A comment review checked against the open pull request at `revision`,
/// ready for the owner to approve.
std::expected<PreparedGitHubReview, std::string> prepare_github_review(
    CatalogState& state, std::string_view bot_id, std::optional<std::string_view> selection, std::uint64_t number,
    const tarn_github::GitHubPrRevision& revision, const tarn_github::GitHubReviewDraft& draft);

}  // namespace bot_catalog

}  // namespace tarn::bots
