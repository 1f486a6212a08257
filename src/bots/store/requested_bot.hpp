#pragma once
// The bot an approved "createBot" request makes. Its folder is named from the
// request, never from the bot's name, so it cannot take over a deleted bot's
// id (and whatever that id left in the execution policy); it is built under a
// temporary name and appears whole or not at all.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/bot_records.hpp"

namespace tarn::bots {

/// "requested-" and the request's UUID in its hyphenated lower-case form, or
/// none when `request_id` is no UUID.
std::optional<std::string> requested_bot_folder_name(std::string_view request_id);

/// Makes the bot in "requested-<uuid>", Worktree only with no exceptions; a
/// request applied before answers the bot it made and writes nothing.
std::expected<BotSummary, std::string> create_requested_bot(const std::filesystem::path& root,
                                                            std::string_view request_id, const NewBot& form);

}  // namespace tarn::bots
