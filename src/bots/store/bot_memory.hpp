#pragma once
// A bot's memory: `MEMORY.md` in its folder (short notes that load into every
// turn) and the `memory` folder (one Markdown file per topic, and
// `archive.md`, where old notes go when `MEMORY.md` outgrows its load limit).
// Every note is redacted before it is stored; every write goes through the
// private writer, under the lock of the file it changes, so concurrent turns,
// tools and commands never lose each other's notes. Readers take no lock.

#include "bots/model/memory_records.hpp"
#include "bots/store/store_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::memory {

template <typename T>
using Result = std::expected<T, StoreError>;

inline constexpr std::size_t kLoadLines = 200;
inline constexpr std::size_t kLoadBytes = 24576;
inline constexpr std::size_t kNoteChars = 1000;
inline constexpr std::size_t kNoteLines = 20;
inline constexpr std::size_t kTopicBytes = 65536;
inline constexpr std::size_t kMemoryTextBytes = 262144;

/// One dated note (its "- [date] …" line and the indented lines after it) or one other line.
struct Entry {
  std::vector<std::string> lines;
  bool dated = false;
};

/// The lines of `text`, split at "\n" or "\r\n"; a final line end adds no empty line.
std::vector<std::string_view> text_lines(std::string_view text);

/// The entries of a `MEMORY.md` or topic text, in file order.
std::vector<Entry> split_entries(std::string_view text);

/// The lines that load into a prompt: whole lines from the start, each
/// followed by "\n", while fewer than 200 are kept and the kept bytes plus the
/// next line stay below 24576 bytes.
struct LoadCut {
  std::string text;
  std::size_t lines = 0;
  bool cut = false;
};
LoadCut load_cut(std::string_view text);

/// The entry lines of a dated note: the text trimmed and redacted, at most
/// 1000 characters and 20 lines.
Result<std::vector<std::string>> parse_note(std::string_view note, std::string_view date);

/// The text of `MEMORY.md`; empty when missing or unreadable.
std::string read_memory_text(const std::filesystem::path& bot_dir);

/// The memory as the details tab shows it.
MemoryView memory_view(const std::filesystem::path& bot_dir);

/// The lock every writer of `MEMORY.md` and `archive.md` holds.
std::mutex& memory_file_lock();

/// The lock every writer of a topic file holds.
std::mutex& topic_file_lock();

/// Adds a dated note to `MEMORY.md`, moving the oldest dated notes to
/// `archive.md` while the file would pass its load limit; answers how many moved.
Result<std::uint32_t> append_memory_note(const std::filesystem::path& bot_dir, std::string_view note,
                                         std::string_view date);

/// Today's local date as "%Y-%m-%d".
std::string local_date_today();

/// `append_memory_note` for the bot `bot_id` under `bots_root`, dated today.
Result<std::uint32_t> remember_today(const std::filesystem::path& bots_root, std::string_view bot_id,
                                     std::string_view note);

/// Removes every dated note that holds `fragment` (at least 3 characters, any
/// case); answers how many went.
Result<std::uint32_t> remove_memory_notes(const std::filesystem::path& bot_dir, std::string_view fragment);

/// Replaces the whole `MEMORY.md` with the person's text (at most 256 KB,
/// redacted as notes are) and answers the new view.
Result<MemoryView> replace_memory_text(const std::filesystem::path& bot_dir, std::string_view text);

/// Whether `name` is 1 to 48 of a-z, 0-9 and "-", and not "archive".
bool valid_topic_name(std::string_view name);

/// The topic's file in the `memory` folder; a note-rule failure for a bad name.
Result<std::filesystem::path> topic_path(const std::filesystem::path& bot_dir, std::string_view name);

/// A topic file's front matter and the text after it.
struct TopicFile {
  std::optional<std::string_view> header;  // the lines between the "---" fences
  std::string_view body;
};

/// Splits a topic file: front matter when it starts with "---\n" and a later "\n---" closes it.
TopicFile split_topic_file(std::string_view text);

/// The topic record of file `text` named `name`.
MemoryTopic topic_record(std::string_view name, std::string_view text);

/// The bot's topics by name, bytewise; unreadable files and folders are left out.
std::vector<MemoryTopic> list_topics(const std::filesystem::path& bot_dir);

/// Appends a dated note to the topic's file, creating it with its title
/// (the name when none) and aliases when missing; a topic holds at most 64 KB.
Result<void> save_topic_note(const std::filesystem::path& bot_dir, std::string_view topic,
                             std::optional<std::string_view> title, std::optional<std::string_view> aliases,
                             std::string_view note, std::string_view date);

/// The whole text of a topic's file; "there is no topic {topic}" when it cannot be read.
Result<std::string> read_topic_text(const std::filesystem::path& bot_dir, std::string_view topic);

/// Replaces a topic's whole file with `text` redacted (at most 64 KB).
Result<void> replace_topic_text(const std::filesystem::path& bot_dir, std::string_view topic, std::string_view text);

}  // namespace tarn::bots::memory
