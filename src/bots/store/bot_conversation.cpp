#include "bots/store/bot_conversation.hpp"

#include "core/log.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarn::bots::bot_conversation {
namespace {

namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;

Result<sqlite::Connection> open_for_write(const fs::path& folder) {
  auto db = open_conversation_db(folder, true);
  if (!db) return std::unexpected(db.error());
  if (!*db) return std::unexpected(store_folder_error("missing conversation database"));
  return std::move(**db);
}

Result<std::int64_t> next_slot(sqlite::Connection& db) {
  auto slot = db.query_one<std::int64_t>("SELECT coalesce(max(slot), 0) + 1 FROM messages");
  if (!slot) return std::unexpected(db_failure(slot.error()));
  return slot->value_or(1);
}

Result<void> touch(sqlite::Connection& db) {
  auto done = db.execute("UPDATE conversation_metadata SET updated_at = max(updated_at, ?1) WHERE id = 1",
                         tarn_core::unix_secs::now_secs());
  if (!done) return std::unexpected(db_failure(done.error()));
  return {};
}

Result<bool> is_stored(sqlite::Connection& db, const std::string& id) {
  auto found = db.query_one<std::int64_t>("SELECT slot FROM messages WHERE id = ?1", id);
  if (!found) return std::unexpected(db_failure(found.error()));
  return found->has_value();
}

Result<void> commit(sqlite::Transaction& txn) {
  if (auto done = txn.commit(); !done) return std::unexpected(db_failure(done.error()));
  return {};
}

Result<std::vector<ChatMessage>> read_bodies(const fs::path& folder, std::string_view sql) {
  auto db = open_conversation_db(folder, false);
  if (!db) return std::unexpected(db.error());
  std::vector<ChatMessage> messages;
  if (!*db) return messages;
  auto bodies = (*db)->query_column<std::string>(sql);
  if (!bodies) return std::unexpected(db_failure(bodies.error()));
  messages.reserve(bodies->size());
  for (const std::string& body : *bodies) {
    auto message = parse_body(body);
    if (!message) return std::unexpected(message.error());
    messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace

Result<void> store_message(const fs::path& folder, const ChatMessage& message, std::optional<std::string_view> anchor,
                           Side side) {
  auto db = open_for_write(folder);
  if (!db) return std::unexpected(db.error());
  auto txn = db->transaction(sqlite::Begin::Immediate);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  auto stored = is_stored(*db, message.id);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return commit(*txn);

  std::optional<std::pair<std::int64_t, std::int64_t>> at;
  if (anchor) {
    auto statement = db->cached("SELECT slot, placement FROM messages WHERE id = ?1");
    if (!statement) return std::unexpected(db_failure(statement.error()));
    if (auto bound = (*statement)->bind(1, *anchor); !bound) return std::unexpected(db_failure(bound.error()));
    auto row = (*statement)->step();
    if (!row) return std::unexpected(db_failure(row.error()));
    if (*row) {
      auto slot = (*statement)->column<std::int64_t>(0);
      auto placement = (*statement)->column<std::int64_t>(1);
      if (!slot || !placement) return std::unexpected(db_failure(slot ? placement.error() : slot.error()));
      at = std::pair{*slot, *placement};
    }
  }
  if (at) {
    const std::int64_t placement = side == Side::After ? at->second + 1 : at->second;
    // Two steps through negative placements, so no update collides on the key.
    if (auto moved = db->execute("UPDATE messages SET placement = -(placement + 1) WHERE slot = ?1 AND placement >= ?2",
                                 at->first, placement);
        !moved) {
      return std::unexpected(db_failure(moved.error()));
    }
    if (auto back = db->execute("UPDATE messages SET placement = -placement WHERE slot = ?1 AND placement < 0", at->first);
        !back) {
      return std::unexpected(db_failure(back.error()));
    }
    if (auto put = insert_row(*db, at->first, placement, message); !put) return std::unexpected(db_failure(put.error()));
  } else {
    auto slot = next_slot(*db);
    if (!slot) return std::unexpected(slot.error());
    if (auto put = insert_row(*db, *slot, 0, message); !put) return std::unexpected(db_failure(put.error()));
  }
  if (auto touched = touch(*db); !touched) return touched;
  return commit(*txn);
}

Result<void> append_messages(const fs::path& folder, const std::vector<ChatMessage>& messages) {
  auto db = open_for_write(folder);
  if (!db) return std::unexpected(db.error());
  auto txn = db->transaction(sqlite::Begin::Immediate);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  auto slot = next_slot(*db);
  if (!slot) return std::unexpected(slot.error());
  bool inserted = false;
  for (const ChatMessage& message : messages) {
    auto stored = is_stored(*db, message.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) continue;
    if (auto put = insert_row(*db, (*slot)++, 0, message); !put) return std::unexpected(db_failure(put.error()));
    inserted = true;
  }
  if (inserted) {
    if (auto touched = touch(*db); !touched) return touched;
  }
  return commit(*txn);
}

Result<void> replace_messages(const fs::path& folder, const std::vector<ChatMessage>& messages) {
  auto db = open_for_write(folder);
  if (!db) return std::unexpected(db.error());
  auto txn = db->transaction(sqlite::Begin::Immediate);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  if (auto cleared = db->execute("DELETE FROM messages"); !cleared) return std::unexpected(db_failure(cleared.error()));
  std::int64_t slot = 1;
  for (const ChatMessage& message : messages) {
    if (auto put = insert_row(*db, slot++, 0, message); !put) return std::unexpected(db_failure(put.error()));
  }
  if (auto touched = touch(*db); !touched) return touched;
  return commit(*txn);
}

Result<std::vector<ChatMessage>> read_all_messages(const fs::path& folder) {
  return read_bodies(folder, "SELECT body FROM messages ORDER BY slot, placement");
}

Result<std::vector<ChatMessage>> read_shown_messages(const fs::path& folder) {
  return read_bodies(folder, fmt::format("SELECT m.body FROM messages m WHERE {} ORDER BY m.slot, m.placement", kShownRule));
}

Result<std::optional<ChatMessage>> last_visible_message(const fs::path& folder) {
  auto last = read_bodies(folder, fmt::format("SELECT m.body FROM messages m WHERE m.visible = 1 AND {}"
                                              " ORDER BY m.slot DESC, m.placement DESC LIMIT 1",
                                              kShownRule));
  if (!last) return std::unexpected(last.error());
  if (last->empty()) return std::optional<ChatMessage>();
  return std::optional(std::move(last->front()));
}

Result<std::optional<tarn_core::UnixSecs>> conversation_updated_at(const fs::path& folder) {
  const fs::path file = folder / kDatabaseFile;
  std::optional<std::uint32_t> version;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    sqlite::OpenOptions options;
    options.create = false;
    options.read_only = true;
    options.wal = false;
    options.synchronous = "";
    options.no_follow = true;
    auto db = sqlite::Connection::open(file, options);
    if (!db) return std::unexpected(db_failure(db.error()));
    auto read = db->user_version();
    if (!read) return std::unexpected(db_failure(read.error()));
    if (*read > kSchemaVersion) return std::unexpected(StoreError{StoreError::Kind::NewerVersion, {}});
    if (*read > 0) {
      auto at = db->query_one<std::uint32_t>("SELECT updated_at FROM conversation_metadata WHERE id = 1");
      if (!at) return std::unexpected(db_failure(at.error()));
      if (!*at) return std::unexpected(store_database_error("the conversation has no metadata row"));
      return std::optional(**at);
    }
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(store_folder_error(file.string() + ": " + ec.message()));
  }
  struct stat info {};
  const fs::path legacy = folder / kLegacyFile;
  if (::stat(legacy.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<tarn_core::UnixSecs>();
    return std::unexpected(store_folder_error(legacy.string() + ": " + std::error_code(errno, std::system_category()).message()));
  }
  return std::optional(static_cast<tarn_core::UnixSecs>(std::clamp<std::int64_t>(info.st_mtime, 0, UINT32_MAX)));
}

Result<std::size_t> discard_orphan_requests(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / kDatabaseFile, ec))) return std::size_t{0};
  auto db = open_conversation_db(folder, false);
  if (!db) return std::unexpected(db.error());
  if (!*db) return std::size_t{0};
  auto txn = (*db)->transaction(sqlite::Begin::Immediate);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  auto gone = (*db)->execute(fmt::format("DELETE FROM messages AS m WHERE m.pending = 1 AND NOT {}", kShownRule));
  if (!gone) return std::unexpected(db_failure(gone.error()));
  const auto count = static_cast<std::size_t>((*db)->changes());
  if (auto done = commit(*txn); !done) return std::unexpected(done.error());
  if (count > 0) {
    tarn_core::log::warn("bots", "discarded {} access request(s) whose reply never landed in {}", count, folder.string());
  }
  return count;
}

}  // namespace tarn::bots::bot_conversation
