#pragma once
// The file `conversation.sqlite3` of one conversation: opening it, creating
// it, importing the older `conversation.json` into it and moving it to the
// current schema. Shared by the conversation store and its pages.

#include "bots/model/chat_message.hpp"
#include "bots/store/store_error.hpp"
#include "core/sqlite.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn::bots::bot_conversation {

template <typename T>
using Result = std::expected<T, StoreError>;

inline constexpr std::uint32_t kSchemaVersion = 2;
inline constexpr std::string_view kDatabaseFile = "conversation.sqlite3";
inline constexpr std::string_view kLegacyFile = "conversation.json";

/// The shown rule over the row `m`: not a pending request below a reply that
/// has not landed yet.
inline constexpr std::string_view kShownRule =
    "(m.pending = 0 OR m.after_reply IS NULL OR EXISTS (SELECT 1 FROM messages r WHERE r.id = m.after_reply"
    " AND r.has_request = 0 AND r.author IN ('bot', 'error')))";

/// A connection at the current schema; none when the folder has no
/// conversation and `create` is false. A read that finds only
/// `conversation.json` creates the database and imports it.
Result<std::optional<tarn_core::sqlite::Connection>> open_conversation_db(const std::filesystem::path& folder,
                                                                          bool create);

/// The message of a stored body, or the unreadable-file failure.
Result<ChatMessage> parse_body(std::string_view body);

/// SQLite's failure as the database error.
StoreError db_failure(const tarn_core::sqlite::Error& error);

/// Inserts `message` at (slot, placement) with its derived columns; with
/// `or_ignore` a stored id is skipped silently.
tarn_core::sqlite::Result<void> insert_row(tarn_core::sqlite::Connection& db, std::int64_t slot, std::int64_t placement,
                                           const ChatMessage& message, bool or_ignore = false);

}  // namespace tarn::bots::bot_conversation
