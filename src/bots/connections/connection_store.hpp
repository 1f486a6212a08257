#pragma once
// Every bot's webhook connections, kept in one file "bot-connections.json" by
// one store built at setup: the file and the lock every read-modify-write of
// it holds, a record's effective state (a shared GitHub webhook follows its
// source; a lost grant pauses it), the per-bot view lists, the signing cache
// the receiver verifies deliveries with, and the change notifications.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/accounts/catalog_state.hpp"
#include "bots/model/connection_records.hpp"
#include "error/ipc_error.hpp"

namespace tarn::bots::bot_connections {

template <typename T>
using Result = std::expected<T, error::IpcError>;

inline constexpr std::string_view kConnectionsFileName = "bot-connections.json";
inline constexpr std::size_t kConnectionsFileLimit = 524288;
inline constexpr std::string_view kStoreError = "Could not read or save bot connections.";
inline constexpr std::string_view kNotFound = "Connection not found.";

/// The refusal every connection operation answers with.
inline std::unexpected<error::IpcError> change_refused(std::string_view text) {
  return std::unexpected(error::IpcError{error::IpcErrorKind::ChangeRefused, std::string(text)});
}

/// What the receiver checks a delivery of one connection with.
struct SigningKey {
  std::string token;
  std::optional<std::uint8_t> version;
};

class ConnectionStore {
 public:
  explicit ConnectionStore(std::filesystem::path file) : file_(std::move(file)) {}
  ConnectionStore(const ConnectionStore&) = delete;
  ConnectionStore& operator=(const ConnectionStore&) = delete;

  const std::filesystem::path& file() const { return file_; }
  /// Held from the read to the save of every change of the file.
  std::mutex& file_lock() const { return file_lock_; }

  /// Attached once after start-up; until then every grant check fails. A second call changes nothing.
  void attach_catalog(std::shared_ptr<const bot_catalog::CatalogState> catalog);
  std::shared_ptr<const bot_catalog::CatalogState> catalog() const;

  /// Attached once; told the bot id after its connections changed. A second call changes nothing.
  void attach_listener(std::function<void(const std::string& bot)> listener);
  /// Calls the listener, when there is one. Never call it under the file lock.
  void notify(const std::string& bot) const;

  /// The key of an own local connection, as of the last save or reload.
  std::optional<SigningKey> signing_key(std::string_view id) const;
  /// Replaces the signing cache with the own local records of `connections`.
  void rebuild_signing_cache(const std::vector<Connection>& connections);

  /// Bounds each test delivery, from connecting to the answer's end.
  std::chrono::milliseconds test_timeout{5000};

 private:
  std::filesystem::path file_;
  mutable std::mutex file_lock_;
  mutable std::mutex attach_lock_;
  std::shared_ptr<const bot_catalog::CatalogState> catalog_;
  std::function<void(const std::string&)> listener_;
  mutable std::mutex cache_lock_;
  std::map<std::string, SigningKey, std::less<>> cache_;
};

/// The stored records in file order; a missing file has none. The caller holds the file lock.
Result<std::vector<Connection>> read_connections_file(const ConnectionStore& store);

/// Writes the records privately and then rebuilds the signing cache; a failure
/// leaves file and cache as they were. The caller holds the file lock.
Result<void> save_connections_file(ConnectionStore& store, const std::vector<Connection>& connections);

/// Whether the record's bot still has the owner key the record was made under.
bool owner_is_current(const ConnectionStore& store, const Connection& record);

/// The record as it stands now: an attached record takes its source's state,
/// a record whose grant no longer holds is paused. A copy that is never saved.
Connection resolve_connection(const ConnectionStore& store, const std::vector<Connection>& all,
                              const Connection& record);

/// The effective record (bot, owner key, id); takes the file lock itself.
Result<Connection> find_connection(const ConnectionStore& store, std::string_view bot, std::string_view owner,
                                   std::string_view id);

/// Whether that effective record has a local address; takes the file lock itself.
Result<bool> connection_view(const ConnectionStore& store, std::string_view bot, std::string_view owner,
                             std::string_view id);

/// The bot's views in stored order, local addresses following the receiver's current port.
std::vector<ConnectionView> views_for_bot(const ConnectionStore& store, const std::vector<Connection>& all,
                                          std::string_view bot, std::string_view owner, bool receiver_running,
                                          std::uint16_t receiver_port);

/// Tells every bot attached to `source_id`, once per attached record.
void notify_attached_bots(const ConnectionStore& store, std::string_view source_id);

/// Tells the bot of every record that holds a GitHub grant; run after grants changed.
void notify_grant_holders(const ConnectionStore& store);

/// Tells the bot of every record with a local address; run when the receiver stopped for good.
void notify_local_holders(const ConnectionStore& store);

/// "http://127.0.0.1:<port>/hooks/<id>".
std::string local_hook_url(std::uint16_t port, std::string_view id);

}  // namespace tarn::bots::bot_connections
