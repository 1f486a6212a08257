#pragma once
// The bots' folders under the bots root: one folder per bot, named by its id,
// holding bot.json and INSTRUCTIONS.md. A folder is a bot only while it holds
// bot.json. Every call reads the disk; nothing is cached. Errors are the
// English sentences the UI shows.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/bot_records.hpp"
#include "bots/model/bot_settings.hpp"

namespace tarn::bots {

inline constexpr std::string_view kNoBotWithThatId = "there is no bot with that id";
inline constexpr std::string_view kFolderErrorPrefix = "could not read or write the bot's folder: ";
/// The folder under the bots root where each bot's engine works, one folder a bot.
inline constexpr std::string_view kEngineWorkFolder = ".engine-work";

/// "could not read or write the bot's folder: " and `cause`.
std::string folder_error(std::string_view cause);

/// Whether `id` has 1 to 64 characters, each a-z, 0-9 or "-"; the only ids turned into paths.
bool valid_folder_id(std::string_view id);

/// The folder-name stem of a display name: ASCII letters lowered, digits kept,
/// runs of anything else one "-", no dash at either end, at most 40 characters.
std::string folder_slug(std::string_view name);

/// The bot's folder `<root>/<id>`; kNoBotWithThatId unless the id is valid and
/// its bot.json is a regular file (links followed).
std::expected<std::filesystem::path, std::string> existing_bot_dir(const std::filesystem::path& root,
                                                                   std::string_view id);

/// The list view of a bot: its name, or the id when the name is blank.
BotSummary bot_summary(std::string_view id, const BotSettings& settings);

/// Every bot under `root` by name, then id, bytewise; a missing root is no
/// bots; a bot whose bot.json does not read is left out with a warning.
std::expected<std::vector<BotSummary>, std::string> list_bots(const std::filesystem::path& root);

/// The details view of a bot: bot.json and INSTRUCTIONS.md, which must both read.
std::expected<BotDetail, std::string> read_bot_instructions(const std::filesystem::path& root, std::string_view id);

/// What creating a bot asks of the execution policy, which sits above the
/// store: a fresh entry for the new id, and its removal when the bot's files
/// cannot be written. Either may be left empty.
struct NewBotPolicy {
  std::function<std::expected<void, std::string>(std::string_view id)> reset;
  std::function<void(std::string_view id)> remove;
};

/// Makes a new bot from the form: checks it, takes the first free folder of
/// its slug ("ana", "ana-2" … "ana-999"), resets its policy entry, writes
/// INSTRUCTIONS.md and then bot.json privately, and answers the new bot's
/// summary. A failure leaves no bot.json and no policy entry behind.
std::expected<BotSummary, std::string> create_bot_folder(const std::filesystem::path& root, const NewBot& form,
                                                         const NewBotPolicy& policy = {});

/// The lock every writer of a bot's INSTRUCTIONS.md holds for its write and read-back.
std::mutex& instructions_lock();

/// Replaces the bot's instructions with the trimmed `text` (1 to 8000
/// characters), written privately; the details read back under the lock.
std::expected<BotDetail, std::string> write_instructions(const std::filesystem::path& root, std::string_view id,
                                                         std::string_view text);

/// The folder of a bot an engine may run before it was created: made when
/// missing, with the default instructions and bot.json where they are
/// missing; existing files are never touched. "invalid bot id" for a bad id.
std::expected<std::filesystem::path, std::string> ensure_bot_folder(const std::filesystem::path& root,
                                                                    std::string_view id);

/// Removes the bot's folder with everything in it. Links met inside are
/// removed, never followed; a bot folder that is itself a link is unlinked.
std::expected<void, std::string> delete_bot_folder(const std::filesystem::path& root, std::string_view id);

}  // namespace tarn::bots
