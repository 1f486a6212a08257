#pragma once
// A bot's direct chat is divided into threads: folders under the bot folder's
// `threads`, named by the thread id, each holding `thread.json` (its title and
// creation time) beside its conversation. A thread's `updatedAt` is never
// stored: it is the latest of its creation, its conversation's last change and
// its folder's modification time.

#include "bots/model/chat_message.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/store/store_error.hpp"
#include "core/private_file.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::bot_thread {

template <typename T>
using Result = std::expected<T, StoreError>;

inline constexpr std::size_t kTitleLimit = 60;
inline constexpr std::size_t kPreviewLimit = 160;

/// 32 lower-case hex digits, or "auto-" and 32 of them.
bool is_thread_id(std::string_view id);

/// A new random thread id: a version 4 UUID as 32 lower-case hex digits.
std::string new_thread_id();

/// The thread's folder; fails with "there is no thread with that id" for a
/// malformed id or a folder without `thread.json`.
Result<std::filesystem::path> existing_thread_dir(const std::filesystem::path& bot_dir, std::string_view thread_id);

/// Creates the thread's folder (never one that exists) and its `thread.json`.
Result<ThreadSummary> create_thread(const std::filesystem::path& bot_dir, std::string_view thread_id,
                                    std::string_view title);

/// Every readable thread in listing order; creates nothing.
std::vector<ThreadSummary> thread_entries(const std::filesystem::path& bot_dir);

/// The bot's threads, most recently active first; a bot without one gets it here.
Result<std::vector<ThreadSummary>> list_threads(const std::filesystem::path& bot_dir);

/// The thread's summary; none when its `thread.json` cannot be read.
std::optional<ThreadSummary> thread_summary(std::string_view thread_id, const std::filesystem::path& thread_dir);

/// The `thread.json` of `thread_dir`; none when it cannot be read or parsed.
std::optional<Meta> read_thread_meta(const std::filesystem::path& thread_dir);

/// Writes `thread.json` whole through the private writer.
std::expected<void, tarn_core::private_file::Error> write_thread_meta(const std::filesystem::path& thread_dir,
                                                                      const Meta& meta);

/// Sets the trimmed `title` (blank makes the thread untitled; over 60 characters fails).
Result<ThreadSummary> rename_thread(const std::filesystem::path& bot_dir, std::string_view thread_id,
                                    std::string_view title);

/// Removes the thread's folder with everything in it, never following a link.
Result<void> delete_thread(const std::filesystem::path& bot_dir, std::string_view thread_id);

/// The thread a turn of the session owner `owner` uses: the thread it names,
/// else the bot's most recently active one (created when there is none).
Result<std::string> load_thread(const std::filesystem::path& bot_dir, std::string_view owner);

/// The plain-text preview of `message`: fenced UI blocks of a bot dropped,
/// white space folded, at most 160 characters and "…".
std::string preview_text(const ChatMessage& message);

/// The latest shown message across the bot's threads, as a preview.
std::optional<BotMessagePreview> bot_message_preview(const std::filesystem::path& bot_dir, std::string_view bot_id);

}  // namespace tarn::bots::bot_thread
