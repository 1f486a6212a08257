#pragma once
// The long-lived state of the connector catalogue: where the bots and the
// connector settings file live, and the lock every change of that file holds
// from its load to the end of its save.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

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
};

/// A fresh random version-4 identifier as 32 lowercase hexadecimal digits.
std::string new_catalog_id();

}  // namespace tarn::bots::bot_catalog
