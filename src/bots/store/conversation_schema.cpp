/*
 * Opens the conversation database and brings it to the current schema before handing out the
 * connection. open_conversation_db makes the file when needed, compares user_version with
 * kSchemaVersion and, if it is behind, runs migrate under a write transaction. migrate either
 * upgrades version 1 in place or creates the tables and imports the legacy JSON through
 * insert_row. The new version number is committed together with the data, so an interrupted
 * migration is started again by the next open.
 */
#include "bots/store/conversation_schema.hpp"

#include "core/file_text.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace tarn::bots::bot_conversation {
namespace {

namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;

// Without a rowid, the table itself is stored in (slot, placement) order, the order pages are read
// in. The partial indexes hold just the pending or visible rows, so finding those need not walk
// the whole conversation. The CHECK limits the metadata table to a single row.
constexpr std::string_view kCreateSchema =
    "CREATE TABLE messages (slot INTEGER NOT NULL, placement INTEGER NOT NULL, id TEXT NOT NULL UNIQUE,"
    " body TEXT NOT NULL, pending INTEGER NOT NULL, visible INTEGER NOT NULL, author TEXT NOT NULL,"
    " stopped INTEGER NOT NULL, after_reply TEXT, has_request INTEGER NOT NULL,"
    " PRIMARY KEY (slot, placement)) WITHOUT ROWID;"
    "CREATE INDEX pending_messages ON messages(slot, placement) WHERE pending = 1;"
    "CREATE INDEX visible_messages ON messages(slot, placement) WHERE visible = 1;"
    "CREATE TABLE conversation_metadata (id INTEGER PRIMARY KEY CHECK (id = 1), updated_at INTEGER NOT NULL);";

// Version 1 lacked the columns the queries now read; they come from each body.
constexpr std::string_view kUpgradeFromOne =
    "ALTER TABLE messages ADD COLUMN author TEXT NOT NULL DEFAULT 'bot';"
    "ALTER TABLE messages ADD COLUMN stopped INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE messages ADD COLUMN after_reply TEXT;"
    "ALTER TABLE messages ADD COLUMN has_request INTEGER NOT NULL DEFAULT 0;"
    "UPDATE messages SET author = coalesce(json_extract(body, '$.author'), 'user'),"
    " stopped = coalesce(json_extract(body, '$.stopped'), 0),"
    " after_reply = json_extract(body, '$.request.afterReply'),"
    " has_request = json_type(body, '$.request') IS NOT NULL;";

StoreError newer_version() { return {StoreError::Kind::NewerVersion, {}}; }

std::string errno_message(int error) { return std::error_code(error, std::system_category()).message(); }

// The legacy file's modification time in Unix seconds, none when it is missing.
Result<std::optional<tarn_core::UnixSecs>> legacy_mtime(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    // No legacy file is a normal state, that of a new conversation; migrate then stores 0 as the
    // update time.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(store_folder_error(file.string() + ": " + errno_message(errno)));
  }
  // Times at or before the epoch become 0 and later ones are capped at UINT32_MAX, so the cast
  // gets a value in that range.
  if (info.st_mtime <= 0) return tarn_core::UnixSecs{0};
  return static_cast<tarn_core::UnixSecs>(std::min<std::int64_t>(info.st_mtime, UINT32_MAX));
}

// A missing file gives an empty list, so a new conversation and an import share one path in
// migrate. A file that exists but cannot be read or parsed is an error, which stops the migration
// rather than starting an empty conversation over it.
Result<std::vector<ChatMessage>> read_legacy(const fs::path& folder) {
  const fs::path file = folder / kLegacyFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // fs::exists also answers false when the check itself fails; only `ec` tells that apart from a
    // missing file.
    if (ec) return std::unexpected(store_folder_error(file.string() + ": " + ec.message()));
    return std::vector<ChatMessage>{};
  }
  auto text = tarn_core::read_regular_file(file);
  if (!text) return std::unexpected(store_folder_error(file.string() + ": the file cannot be read"));
  auto messages = tarn_core::json::from_json<std::vector<ChatMessage>>(*text);
  if (!messages) return std::unexpected(StoreError{StoreError::Kind::Unreadable, messages.error().message});
  return std::move(*messages);
}

// Must run inside the caller's transaction, with a version below kSchemaVersion. Version 1 already
// has its tables; the other branch serves a fresh file, whose user_version is 0.
Result<void> migrate(sqlite::Connection& db, const fs::path& folder, std::uint32_t version) {
  if (version == 1) {
    if (auto done = db.execute_batch(kUpgradeFromOne); !done) return std::unexpected(db_failure(done.error()));
  } else {
    auto messages = read_legacy(folder);
    if (!messages) return std::unexpected(messages.error());
    auto updated = legacy_mtime(folder / kLegacyFile);
    if (!updated) return std::unexpected(updated.error());
    if (auto made = db.execute_batch(kCreateSchema); !made) return std::unexpected(db_failure(made.error()));
    std::int64_t slot = 1;
    for (const ChatMessage& message : *messages) {
      // A repeated id in the legacy file is skipped and its first message stays. The slot is used
      // up all the same: ids a, a, b end in slots 1 and 3, which keeps the order but leaves a gap.
      if (auto put = insert_row(db, slot++, 0, message, true); !put) return std::unexpected(db_failure(put.error()));
    }
    if (auto meta = db.execute("INSERT INTO conversation_metadata (id, updated_at) VALUES (1, ?1)",
                               static_cast<std::int64_t>(updated->value_or(0)));
        !meta) {
      return std::unexpected(db_failure(meta.error()));
    }
  }
  // Part of the same transaction as the tables and rows, so the version never claims a schema that
  // was not committed.
  if (auto set = db.set_user_version(kSchemaVersion); !set) return std::unexpected(db_failure(set.error()));
  return {};
}

// An empty private file, made exclusively; one that appeared meanwhile is fine.
Result<void> create_empty(const fs::path& file) {
  if (auto made = tarn_core::private_file::create_private_folders(file.parent_path()); !made) {
    return std::unexpected(store_folder_error(made.error().path.string() + ": " + made.error().code.message()));
  }
  // The file is made here rather than by SQLite so that it starts with owner-only access. SQLite
  // takes a zero-length file as an empty database at user_version 0, which sends the opener into
  // migrate. O_EXCL leaves a file that another opener made first untouched.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno != EEXIST) return std::unexpected(store_folder_error(file.string() + ": " + errno_message(errno)));
  if (fd >= 0) ::close(fd);
  return {};
}

// Feeds the `visible` column: error messages never count, and text of nothing but whitespace
// counts only with an image.
bool is_visible(const ChatMessage& message) {
  return message.author != Author::Error && (!tarn_core::text::trim_unicode(message.text).empty() || message.image);
}

}  // namespace

StoreError db_failure(const sqlite::Error& error) { return store_database_error(error.message); }

Result<ChatMessage> parse_body(std::string_view body) {
  auto message = tarn_core::json::from_json<ChatMessage>(body);
  if (!message) return std::unexpected(StoreError{StoreError::Kind::Unreadable, message.error().message});
  return std::move(*message);
}

// `body` keeps the whole message as JSON, while the other columns repeat parts of it so that
// queries can filter without parsing. A change to a stored message must therefore renew both.
sqlite::Result<void> insert_row(sqlite::Connection& db, std::int64_t slot, std::int64_t placement,
                                const ChatMessage& message, bool or_ignore) {
  // OR IGNORE covers the primary key too: a row whose (slot, placement) is taken is skipped just
  // like one with a repeated id.
  const std::string_view sql =
      or_ignore ? "INSERT OR IGNORE INTO messages (slot, placement, id, body, pending, visible, author, stopped,"
                  " after_reply, has_request) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                : "INSERT INTO messages (slot, placement, id, body, pending, visible, author, stopped,"
                  " after_reply, has_request) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  const auto after = after_reply_of(message);
  auto statement = db.cached(sql);
  if (!statement) return std::unexpected(statement.error());
  auto bound = (*statement)->bind_all(slot, placement, message.id, tarn_core::json::to_json(message),
                                      has_pending_request(message), is_visible(message),
                                      std::string(author_name(message.author)), message.stopped);
  if (!bound) return bound;
  // Bound apart from the rest because it is either text or NULL. The shown rule tests after_reply
  // IS NULL, so a message without such a reply must store NULL, not an empty string.
  if (auto b = after ? (*statement)->bind(9, *after) : (*statement)->bind(9, sqlite::Null{}); !b) return b;
  if (auto b = (*statement)->bind(10, message.request.has_value()); !b) return b;
  return (*statement)->run();
}

Result<std::optional<sqlite::Connection>> open_conversation_db(const fs::path& folder, bool create) {
  const fs::path file = folder / kDatabaseFile;
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a dangling link counts as present and no
  // file is created in its place.
  const bool present = fs::exists(fs::symlink_status(file, ec));
  // A missing file may also be reported through `ec`; that is an expected case, not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(store_folder_error(file.string() + ": " + ec.message()));
  }
  if (!present) {
    const bool legacy = fs::exists(folder / kLegacyFile, ec);
    if (ec) return std::unexpected(store_folder_error(folder.string() + ": " + ec.message()));
    // A read of a folder with neither file changes nothing on disk. A legacy file leads to
    // creation even when `create` is false, because its messages are served from the database.
    if (!create && !legacy) return std::optional<sqlite::Connection>();
    if (auto made = create_empty(file); !made) return std::unexpected(made.error());
  }
  sqlite::OpenOptions options;
  // The file exists by now, either found or made by create_empty, so SQLite must not create one
  // with its own permissions.
  options.create = false;
  options.wal = false;
  options.synchronous = "";
  options.no_follow = true;
  // Another process may hold the lock, for instance while migrating; wait for it up to five
  // seconds before failing.
  options.busy_timeout = std::chrono::seconds(5);
  auto db = sqlite::Connection::open(file, options);
  if (!db) return std::unexpected(db_failure(db.error()));
  auto version = db->user_version();
  if (!version) return std::unexpected(db_failure(version.error()));
  // The usual case ends here, without taking the write lock.
  if (*version == kSchemaVersion) return std::optional(std::move(*db));
  if (*version > kSchemaVersion) return std::unexpected(newer_version());
  // Immediate takes the write lock before the version is read again. Of two openers that both saw
  // an old version, one migrates; the other waits, then finds version 2 and skips the migration.
  auto txn = db->transaction(sqlite::Begin::Immediate);
  if (!txn) return std::unexpected(db_failure(txn.error()));
  // Another opener may have finished the migration meanwhile.
  version = db->user_version();
  if (!version) return std::unexpected(db_failure(version.error()));
  if (*version > kSchemaVersion) return std::unexpected(newer_version());
  if (*version < kSchemaVersion) {
    // Returning here skips the commit, so tables and rows written so far are not kept and the old
    // version stays.
    if (auto moved = migrate(*db, folder, *version); !moved) return std::unexpected(moved.error());
  }
  if (auto done = txn->commit(); !done) return std::unexpected(db_failure(done.error()));
  return std::optional(std::move(*db));
}

}  // namespace tarn::bots::bot_conversation
