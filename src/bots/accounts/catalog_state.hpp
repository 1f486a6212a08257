#pragma once
// The long-lived state of the connector catalogue: where the bots and the
// connector settings file live, the lock every change of that file holds
// from its load to the end of its save, and the one GitHub REST client.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/catalog_records.hpp"
#include "github/catalog_github.hpp"

namespace tarn::bots::bot_catalog {

inline constexpr std::string_view kSettingsFileName = "bot-catalog-accounts.json";
inline constexpr std::size_t kSettingsLimit = 524288;

struct CatalogState {
  explicit CatalogState(std::filesystem::path bots) : bots_root(std::move(bots)), settings_path(bots_root / kSettingsFileName) {}
  CatalogState(const CatalogState&) = delete;
  CatalogState& operator=(const CatalogState&) = delete;

  std::filesystem::path bots_root;
  std::filesystem::path settings_path;
  std::mutex file_lock;  // lookups read without it: every save renames a whole file into place

  // Built on first use; every copy handed out shares its transport and rate-limit pause.
  std::once_flag github_client_made;
  std::optional<tarn_github::catalog_github::GitHubRestClient> github_client;

  // One refresh at a time per account, held across its network call and its
  // save; accounts never wait for each other.
  std::mutex refresh_table_lock;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> refresh_locks;

  // A refreshed secret whose save failed, kept for the rest of the session:
  // its refresh token is already spent, so the stored one no longer works.
  struct KeptSecret {
    std::string version;  // the stored account version it replaces
    Secret secret;
  };
  std::map<std::string, KeptSecret, std::less<>> kept_secrets;  // by account id, under refresh_table_lock
};

/// A copy of the state's GitHub REST client, made the first time it is asked for.
tarn_github::catalog_github::GitHubRestClient shared_github_client(CatalogState& state);

/// A fresh random version-4 identifier as 32 lowercase hexadecimal digits.
std::string new_catalog_id();

}  // namespace tarn::bots::bot_catalog
