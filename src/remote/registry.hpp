#pragma once
// The durable list of SSH hosts and of the checkouts managed on them, in
// app.db, with the one-time import of the older hosts.json/checkouts.json.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "persistence/app_database.hpp"
#include "remote/checkouts.hpp"
#include "remote/hosts.hpp"

namespace tarn::remote {

/// At most this many saved hosts.
inline constexpr std::size_t kMaxHosts = 256;
/// Longest label, in characters.
inline constexpr std::size_t kMaxLabelChars = 80;
/// Largest legacy file read.
inline constexpr std::uintmax_t kMaxLegacyFileBytes = 262'144;

/// The legacy `hosts.json`.
struct HostDocument {
  std::uint8_t version = 0;
  std::vector<RemoteHost> hosts;
};

/// The legacy `checkouts.json`.
struct CheckoutDocument {
  std::uint8_t version = 0;
  std::vector<RemoteWorkspace> workspaces;
};

/// One per process: the legacy folder and the shared app database.
class RemoteRegistry {
 public:
  RemoteRegistry(std::filesystem::path legacy_folder, std::shared_ptr<persistence::AppDatabase> database)
      : legacy_folder_(std::move(legacy_folder)), database_(std::move(database)) {}

  const std::filesystem::path& legacy_folder() const { return legacy_folder_; }
  persistence::AppDatabase& database() { return *database_; }
  // Read and written only while the database connection is locked.
  bool legacy_checked = false;

 private:
  std::filesystem::path legacy_folder_;
  std::shared_ptr<persistence::AppDatabase> database_;
};

namespace registry {

struct HostRegistryError {
  enum class Kind { Invalid, LabelInvalid, AliasInvalid, ServerDirectoryInvalid, AliasChanged, AliasTaken, UnknownHost, TooManyHosts };
  Kind kind = Kind::Invalid;
  std::string text;  // Invalid: what is wrong
};

struct RegistryError {
  enum class Kind { Database, ImportJson, ImportIo, Host, InvalidCheckouts };
  Kind kind = Kind::Database;
  std::string text;        // Database, ImportJson, ImportIo: the source's own text
  HostRegistryError host;  // Host
};

std::string fmt_host_registry_error(const HostRegistryError& error);
std::string fmt_registry_error(const RegistryError& error);

/// The label, alias and server-directory rules; the first failure, or none.
std::optional<HostRegistryError> check_label(std::string_view label);
std::optional<HostRegistryError> check_alias(std::string_view alias);
std::optional<HostRegistryError> check_server_directory(std::string_view directory);

/// The locked connection, after the one-time legacy import when it is still due.
std::expected<tarn_core::sqlite::GuardedConnection::Lock, RegistryError> import_legacy_registry(RemoteRegistry& registry);

/// All hosts in the order they were added, offline and without detail.
std::expected<std::vector<RemoteHost>, RegistryError> list_hosts(RemoteRegistry& registry);
std::expected<RemoteHost, std::string> find_host(RemoteRegistry& registry, std::string_view id);
/// Adds a host (no id) or edits one (its label and server directory; the alias stays).
std::expected<RemoteHost, std::string> save_host(RemoteRegistry& registry, std::optional<std::string> id,
                                                 std::string_view label, std::string_view alias,
                                                 std::optional<std::string> server_directory);
/// True when a host was deleted, false when none had that id.
std::expected<bool, std::string> delete_host(RemoteRegistry& registry, std::string_view id);

std::expected<std::vector<RemoteWorkspace>, RegistryError> list_checkouts(RemoteRegistry& registry);
/// The table then holds exactly `checkouts`, in that order; on failure it keeps the old list.
std::expected<void, RegistryError> replace_checkouts(RemoteRegistry& registry, const std::vector<RemoteWorkspace>& checkouts);
std::expected<void, std::string> save_checkouts(RemoteRegistry& registry, const std::vector<RemoteWorkspace>& checkouts);

struct ResolvedCheckout {
  RemoteWorkspace checkout;
  RemoteHost host;
};
std::expected<ResolvedCheckout, std::string> resolve_checkout(RemoteRegistry& registry, std::string_view checkout_id);

}  // namespace registry
}  // namespace tarn::remote

template <>
struct tarn_core::json::Mapping<tarn::remote::HostDocument> {
  using R = tarn::remote::HostDocument;
  static constexpr std::string_view name = "HostDocument";
  static constexpr auto fields = std::tuple{field("version", &R::version), field("hosts", &R::hosts)};
};

template <>
struct tarn_core::json::Mapping<tarn::remote::CheckoutDocument> {
  using R = tarn::remote::CheckoutDocument;
  static constexpr std::string_view name = "CheckoutDocument";
  static constexpr auto fields = std::tuple{field("version", &R::version), field("workspaces", &R::workspaces)};
};
