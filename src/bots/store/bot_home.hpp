#pragma once
// A bot's Markdown home: `INSTRUCTIONS.md`, `MEMORY.md`, the topic files of
// `memory` and the published reports in `artifacts/<name>/versions`. Every
// access goes through folder handles opened one name at a time without
// following links, and a file is read only when it is a regular file with one
// hard link, so nothing planted inside a bot folder leads outside it. A save
// replaces a document only while it still holds the revision the edit began from.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bots/model/bot_home_file.hpp"
#include "bots/model/home_records.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::home {

template <typename T>
using HomeResult = std::expected<T, BotHomeFailure>;

inline constexpr std::size_t kInstructionsBytes = 32000;
inline constexpr std::size_t kInstructionsChars = 8000;
inline constexpr std::size_t kMemoryBytes = 262144;
inline constexpr std::size_t kTopicBytes = 65536;
inline constexpr std::size_t kReportBytes = 200000;
inline constexpr std::string_view kMissingRevision = "missing";

/// An open bot folder: the handle every home access starts from.
struct BotHome {
  tarn_core::UniqueFd folder;
};

/// Whether `name` is 1 to 40 of a-z, 0-9 and "-".
bool valid_report_name(std::string_view name);

/// "000001.md" for version 1: the number padded to six digits.
std::string version_file_name(std::uint32_t version);

/// Opens the bot `id` under `bots_root` without following links; it must hold
/// a plain `bot.json`. A malformed id is UnknownBot before the disk is touched.
HomeResult<BotHome> open_bot_home(const std::filesystem::path& bots_root, std::string_view id);

/// The bot's topics and reports, each by name, at most 200 of each.
HomeResult<BotHomeIndex> list_home(const BotHome& home);

/// One document with its revision; a missing `MEMORY.md` is empty, "missing".
HomeResult<BotHomeDocument> read_home_document(const BotHome& home, const BotHomeFile& file);

/// Replaces a document the person edited when it still has revision
/// `expected` (Conflict otherwise); memory and topic texts are redacted,
/// instructions trimmed. Answers the document as written.
HomeResult<BotHomeDocument> save_home_document(const BotHome& home, const BotHomeFile& file,
                                               std::string_view expected, std::string_view text);

/// The thread folder `thread` of the bot, checked to hold `thread.json` and a
/// conversation, and a `confidential.json` that is absent or a plain file
/// (Confidential otherwise). Nothing is read.
HomeResult<void> check_thread_files(const BotHome& home, std::string_view thread);

/// Publishes `text` as version 1 of the new report `name`; Conflict when the
/// report already has any version.
HomeResult<void> publish_report(const BotHome& home, std::string_view name, std::string_view text);

}  // namespace tarn::bots::home
