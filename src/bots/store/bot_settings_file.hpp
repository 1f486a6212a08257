#pragma once
// A bot's bot.json: read with the merge of the older `repos` and `workers`
// lists into `projects`, written whole and pretty through the private-file
// writer, and changed only under the one process-wide lock, so two changes
// never lose each other's members. Readers take no lock: the rename shows
// them the old file or the new one.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/bot_records.hpp"
#include "bots/model/bot_settings.hpp"

namespace tarn::bots {

/// The lock every change of any bot.json holds from resolving the bot until the write.
std::mutex& bot_settings_lock();

/// `settings` as bot.json holds it: two-space pretty JSON, no newline at the end.
std::string bot_json_text(const BotSettings& settings);

/// Reads `text` as bot.json content, merging `repos` and `workers` into
/// `projects` when the text has no `projects` of its own; the JSON reader's message on failure.
std::expected<BotSettings, std::string> parse_bot_json(std::string_view text);

/// The settings in the bot.json at `path`; the folder error with the cause on failure.
std::expected<BotSettings, std::string> read_bot_config(const std::filesystem::path& path);

/// read_bot_config of `<bot_dir>/bot.json`.
std::expected<BotSettings, std::string> read_bot_json(const std::filesystem::path& bot_dir);

/// Writes `<bot_dir>/bot.json` privately (0600, a temporary file renamed over it).
std::expected<void, std::string> write_bot_json(const std::filesystem::path& bot_dir, const BotSettings& settings);

/// One change of a bot's settings: under bot_settings_lock resolves the bot,
/// reads bot.json, runs `change` (whose refusal ends it unwritten) and writes
/// the whole record back. Answers the bot's folder.
std::expected<std::filesystem::path, std::string> change_bot_settings(
    const std::filesystem::path& root, std::string_view id,
    const std::function<std::expected<void, std::string>(BotSettings&)>& change);

/// The bot's granted projects.
std::expected<std::vector<Grant>, std::string> load_bot(const std::filesystem::path& root, std::string_view id);

/// The bot's approval mode.
std::expected<ApprovalMode, std::string> read_approval_mode(const std::filesystem::path& root, std::string_view id);

/// Checks the setup, then sets provider, model and team; the details after the write.
std::expected<BotDetail, std::string> update_bot_setup(const std::filesystem::path& root, std::string_view id,
                                                       const BotSetup& setup);

/// Checks the profile, then sets name and title (none clears it); the details after the write.
std::expected<BotDetail, std::string> update_bot_profile(const std::filesystem::path& root, std::string_view id,
                                                         const BotProfile& profile);

/// Sets the approval mode; the mode read back after the write.
std::expected<ApprovalMode, std::string> set_approval_mode(const std::filesystem::path& root, std::string_view id,
                                                           ApprovalMode mode);

/// Sets the default project, or removes it with none.
std::expected<void, std::string> set_default_project(const std::filesystem::path& root, std::string_view id,
                                                     const std::optional<std::string>& project_id);

/// Adds the grant unless one with its id is there.
std::expected<void, std::string> add_bot_project(const std::filesystem::path& root, std::string_view id,
                                                 const Grant& grant);

/// Removes every grant of `project_id`.
std::expected<void, std::string> remove_bot_project(const std::filesystem::path& root, std::string_view id,
                                                    std::string_view project_id);

/// The most command patterns a bot keeps.
inline constexpr std::size_t kMaxCommandPatterns = 50;

/// Appends the patterns not yet there, in order, then keeps the first 50;
/// answers the new patterns that did not fit.
std::expected<std::vector<std::string>, std::string> append_command_patterns(const std::filesystem::path& root,
                                                                            std::string_view id,
                                                                            const std::vector<std::string>& patterns);

/// append_command_patterns answering only whether any were cut off.
std::expected<bool, std::string> add_command_patterns(const std::filesystem::path& root, std::string_view id,
                                                      const std::vector<std::string>& patterns);

/// Removes every pattern equal to `pattern`.
std::expected<void, std::string> remove_command_pattern(const std::filesystem::path& root, std::string_view id,
                                                        std::string_view pattern);

}  // namespace tarn::bots
