/*
 * Keeps accounts and grants in one JSON settings file. A change takes the file lock, loads the
 * whole document, edits the copy in memory and saves it whole, so an early return leaves the file
 * as it was. Grants pass through one helper that takes out a bot's old grants and collects their
 * broker scopes, which go back to the caller once the save has succeeded. The lookup for
 * publishing comments reads the file without the lock.
 */
#include "bots/accounts/connector_settings.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/private_file.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::bots::bot_catalog {
namespace json = tarn_core::json;
namespace private_file = tarn_core::private_file;

// Writes the UUID's 16 bytes as 32 lowercase hex digits without dashes, high half of the byte
// first: 0xa7 becomes "a7".
std::string new_catalog_id() {
  static constexpr char kDigits[] = "0123456789abcdef";
  const remote_wire::Uuid id = remote_wire::random_uuid();
  std::string out;
  out.reserve(32);
  for (std::uint8_t byte : id.bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

namespace {

std::unexpected<std::string> settings_error() { return std::unexpected(std::string(kSettingsError)); }

/// Removes the bot's grants of the account (only the pair's with one) and
/// answers the broker scopes they held.
std::vector<OfficialScope> remove_grants(Saved& saved, std::string_view owner, std::string_view account_id,
                                         const std::optional<RepositoryPair>& pair) {
  std::vector<OfficialScope> scopes;
  // The survivors are moved to a new list in their old order, which leaves moved-from entries
  // behind in the old one; the list must therefore be swapped in before saved is used again.
  std::vector<Assignment> kept;
  kept.reserve(saved.assignments.size());
  for (Assignment& assignment : saved.assignments) {
    const bool bots_grant = assignment.owner == owner && assignment.account_id == account_id;
    // Without a pair, the bot's grants of the account all go. With one, both ids must match, and a
    // grant of the whole account stays because it names no repository. With pair (1, 10), a grant
    // of (1, 10) goes while (1, 11) and (2, 10) stay.
    const bool removed =
        bots_grant && (!pair || (assignment.repository && assignment.repository->installation == pair->first &&
                                 assignment.repository->repository == pair->second));
    if (!removed) {
      kept.push_back(std::move(assignment));
      continue;
    }
    if (assignment.repository && assignment.repository->official) scopes.push_back(*assignment.repository->official);
  }
  saved.assignments = std::move(kept);
  return scopes;
}

// Compares without regard to letter case, so "Octo/App" equals "octo/app"; labels of different
// length are unequal. The casts matter because tolower is undefined for negative char values.
bool same_label(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The id alone is not enough: the account must also belong to the provider asked for.
bool has_account(const Saved& saved, std::string_view id, CatalogProvider provider) {
  return std::ranges::any_of(saved.accounts,
                             [&](const Account& account) { return account.id == id && account.provider == provider; });
}

}  // namespace

Result<Saved> load_connector_settings(const CatalogState& state) {
  auto bytes = private_file::read_private_file(state.settings_path, kSettingsLimit);
  if (!bytes) {
    tarn_core::log::warn("bot_catalog", "connector settings unreadable: {}", bytes.error().code.message());
    return settings_error();
  }
  // An empty optional without an error means there is no file yet, which is a normal first start
  // and not a failure.
  if (!bytes->has_value()) return Saved{};
  auto saved = json::from_json<Saved>(**bytes);
  if (!saved) {
    // The reader's message may quote a value of the file, and the file holds secrets.
    tarn_core::log::warn("bot_catalog", "connector settings are not a valid settings document");
    return settings_error();
  }
  return std::move(*saved);
}

Result<void> save_connector_settings(const CatalogState& state, const Saved& saved) {
  const std::string bytes = json::to_json(saved);
  // Checked before the disk is touched. The load reads under the same limit, so a larger document
  // would be refused the next time it is read.
  if (bytes.size() > kSettingsLimit) return settings_error();
  const std::filesystem::path folder = state.settings_path.parent_path();
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing, and a missing
  // folder is refused, not created.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return settings_error();
  // A link planted at the settings path is replaced by the rename, never written through.
  auto pending = private_file::prepare_file(state.settings_path, bytes, 0600, private_file::Links::Replace);
  if (!pending || !pending->commit()) return settings_error();
  return {};
}

Result<void> add_account(CatalogState& state, std::string label, CatalogProvider provider, Secret secret) {
  // Held from the load to the save. Two changes that loaded the same document would otherwise
  // overwrite each other, and the later save would drop the earlier change.
  std::lock_guard lock(state.file_lock);
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // One account per provider. The check runs under the lock, so two simultaneous calls cannot both
  // find the place free.
  if (std::ranges::any_of(saved->accounts, [&](const Account& account) { return account.provider == provider; })) {
    return std::unexpected(std::string(kAccountExists));
  }
  // The id and the version are two separate random values; grants refer to the account by its id.
  saved->accounts.push_back(Account{.id = new_catalog_id(),
                                    .label = std::move(label),
                                    .provider = provider,
                                    .version = new_catalog_id(),
                                    .secret = std::move(secret)});
  return save_connector_settings(state, *saved);
}

Result<std::optional<Account>> remove_account(CatalogState& state, std::string_view account_id) {
  std::lock_guard lock(state.file_lock);
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  std::optional<Account> removed;
  auto found = std::ranges::find(saved->accounts, account_id, &Account::id);
  if (found != saved->accounts.end()) {
    // Moved out before the erase, which invalidates the iterator.
    removed = std::move(*found);
    saved->accounts.erase(found);
  }
  // Runs even when no account has the id, so grants left without an account are cleared too. The
  // file is saved in that case as well, and the answer is an empty optional.
  std::erase_if(saved->assignments, [&](const Assignment& assignment) { return assignment.account_id == account_id; });
  if (auto written = save_connector_settings(state, *saved); !written) return std::unexpected(written.error());
  return removed;
}

Result<std::vector<OfficialScope>> revoke_grants(CatalogState& state, std::string_view owner,
                                                 std::string_view account_id, std::optional<RepositoryPair> pair) {
  std::lock_guard lock(state.file_lock);
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // The scopes are handed out after the save below succeeds; if it fails the grants are still on
  // disk and the caller gets the error instead.
  std::vector<OfficialScope> scopes = remove_grants(*saved, owner, account_id, pair);
  if (auto written = save_connector_settings(state, *saved); !written) return std::unexpected(written.error());
  return scopes;
}

Result<std::vector<OfficialScope>> assign_account(CatalogState& state, std::string_view account_id,
                                                  std::optional<ScopedRepository> repository, std::string_view owner) {
  std::lock_guard lock(state.file_lock);
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // Looked up in the freshly loaded document, since the account may have been removed after the
  // caller last saw it.
  if (std::ranges::find(saved->accounts, account_id, &Account::id) == saved->accounts.end()) {
    return std::unexpected(std::string(kConnectionChanged));
  }
  // Stays empty for a grant of the whole account, which makes remove_grants drop the bot's
  // narrower grants of it as well.
  std::optional<RepositoryPair> pair;
  if (repository) {
    pair = RepositoryPair{repository->installation, repository->repository};
    // Granting the same repository again keeps the webhook events attached to it.
    for (const Assignment& assignment : saved->assignments) {
      if (assignment.owner == owner && assignment.account_id == account_id && assignment.repository &&
          assignment.repository->installation == pair->first && assignment.repository->repository == pair->second) {
        // Must be copied before remove_grants discards the old grant. It overwrites whatever
        // webhook generation the caller passed in.
        repository->webhook_generation = assignment.repository->webhook_generation;
        break;
      }
    }
  }
  std::vector<OfficialScope> scopes = remove_grants(*saved, owner, account_id, pair);
  // Counted after the removal, so a replacement does not count against itself. With 32 grants
  // held, granting one of them again leaves 31 and fits, while a new repository still finds 32 and
  // is refused. That refusal discards the edited copy without saving.
  const auto held = std::ranges::count_if(saved->assignments, [&](const Assignment& assignment) {
    return assignment.owner == owner && assignment.account_id == account_id;
  });
  if (static_cast<std::size_t>(held) >= kMaxAssignmentsPerAccount) {
    return std::unexpected(std::string(kTooManyRepositories));
  }
  // Added at the end, so a repository granted again moves behind the bot's other grants.
  saved->assignments.push_back(
      Assignment{.owner = std::string(owner), .account_id = std::string(account_id), .repository = std::move(repository)});
  if (auto written = save_connector_settings(state, *saved); !written) return std::unexpected(written.error());
  return scopes;
}

Result<Assignment> find_comment_grant(const CatalogState& state, std::string_view owner, CatalogProvider provider,
                                      std::string_view label, std::string_view generation) {
  auto saved = load_connector_settings(state);
  if (!saved) return std::unexpected(saved.error());
  // Points into saved, which stays unchanged while the pointer is in use; the grant is copied out
  // on return.
  const Assignment* found = nullptr;
  for (const Assignment& assignment : saved->assignments) {
    const auto& repository = assignment.repository;
    // The owner and the generation must match exactly, the label without regard to case. A grant
    // of the whole account names no repository and therefore does not qualify.
    if (assignment.owner != owner || !repository || !repository->can_comment || !same_label(repository->label, label) ||
        !repository->official || repository->official->generation != generation ||
        !has_account(*saved, assignment.account_id, provider)) {
      continue;
    }
    // Labels are not unique: two repository ids may carry the same one. The loop goes on after a
    // first match to find this out, and refuses instead of picking one.
    if (found) return std::unexpected(std::string(kAmbiguousRepository));
    found = &assignment;
  }
  if (!found) return std::unexpected(std::string(kNotGranted));
  return *found;
}

}  // namespace tarn::bots::bot_catalog
