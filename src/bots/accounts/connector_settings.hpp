#pragma once
// The connector settings file: loading it without the lock, saving it whole
// under the lock, and the changes of the catalogue (accounts added and removed,
// grants made and revoked), each one load-modify-save sequence.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/accounts/catalog_state.hpp"
#include "bots/model/catalog_records.hpp"

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kSettingsError = "The Tarn connector settings could not be read or saved.";
inline constexpr std::string_view kAccountExists =
    "An account was already connected. Disconnect it before replacing it.";
inline constexpr std::string_view kConnectionChanged = "This connection changed. Open it again before continuing.";
inline constexpr std::string_view kTooManyRepositories = "Remove a repository before adding another to this bot.";
inline constexpr std::string_view kNotGranted = "This bot has not been granted this connection.";
inline constexpr std::string_view kAmbiguousRepository =
    "Choose the exact repository ID from your connected repositories.";
inline constexpr std::size_t kMaxAssignmentsPerAccount = 32;

template <typename T>
using Result = std::expected<T, std::string>;

/// A refusal with `text`, for every catalogue operation.
inline std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

/// The repository a grant is narrowed to: installation id, repository id.
using RepositoryPair = std::pair<std::uint64_t, std::uint64_t>;

/// The settings as they are on disk; a missing file is the empty document.
Result<Saved> load_connector_settings(const CatalogState& state);

/// Replaces the file with `saved`; the caller holds `state.file_lock`.
Result<void> save_connector_settings(const CatalogState& state, const Saved& saved);

Result<void> add_account(CatalogState& state, std::string label, CatalogProvider provider, Secret secret);

/// The removed account, with every grant of it gone, or none when no account has the id.
Result<std::optional<Account>> remove_account(CatalogState& state, std::string_view account_id);

/// Removes the bot's grants of the account (only the repository's with `pair`);
/// answers the broker scopes they held, in file order.
Result<std::vector<OfficialScope>> revoke_grants(CatalogState& state, std::string_view owner,
                                                 std::string_view account_id, std::optional<RepositoryPair> pair);

/// Grants the account, or one repository of it, to the bot; answers the broker
/// scopes of the grants it replaced.
Result<std::vector<OfficialScope>> assign_account(CatalogState& state, std::string_view account_id,
                                                  std::optional<ScopedRepository> repository, std::string_view owner);

/// The one grant under which a prepared review of `label` with broker
/// generation `generation` may be published.
Result<Assignment> find_comment_grant(const CatalogState& state, std::string_view owner, CatalogProvider provider,
                                      std::string_view label, std::string_view generation);

}  // namespace tarn::bots::bot_catalog
