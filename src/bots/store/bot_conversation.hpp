#pragma once
// The messages of one conversation (a bot's thread or a channel), kept in
// order in its `conversation.sqlite3`. Every call opens its own connection;
// writers take the write lock first, so the id check, the slot and the insert
// agree. Reads for the UI apply the shown rule; `read_all_messages` does not.

#include "bots/store/conversation_schema.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarn::bots::bot_conversation {

enum class Side { After, Before };

/// Stores `message` right after or before `anchor` when that is stored, else
/// at the end; a message whose id is stored already changes nothing.
Result<void> store_message(const std::filesystem::path& folder, const ChatMessage& message,
                           std::optional<std::string_view> anchor = std::nullopt, Side side = Side::After);

/// Appends, in order, each message whose id is not stored yet.
Result<void> append_messages(const std::filesystem::path& folder, const std::vector<ChatMessage>& messages);

/// Makes the conversation exactly `messages`; a repeated id fails the whole call.
Result<void> replace_messages(const std::filesystem::path& folder, const std::vector<ChatMessage>& messages);

/// Every stored message in position order; empty without a conversation.
Result<std::vector<ChatMessage>> read_all_messages(const std::filesystem::path& folder);

/// The shown messages in position order; empty without a conversation.
Result<std::vector<ChatMessage>> read_shown_messages(const std::filesystem::path& folder);

/// The latest shown message with text or an image, if any.
Result<std::optional<ChatMessage>> last_visible_message(const std::filesystem::path& folder);

/// The conversation's last change in Unix seconds; never creates or upgrades the file.
Result<std::optional<tarn_core::UnixSecs>> conversation_updated_at(const std::filesystem::path& folder);

/// Deletes the pending requests whose reply never landed; gives how many.
Result<std::size_t> discard_orphan_requests(const std::filesystem::path& folder);

}  // namespace tarn::bots::bot_conversation
