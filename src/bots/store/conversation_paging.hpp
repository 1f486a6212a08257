#pragma once
// Bounded pages of one conversation for the UI: the newest page, the page
// before or after a cursor (a message id), and the page around a message,
// with the pending access requests that lie outside the window.

#include "bots/store/conversation_schema.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarn::bots::bot_conversation {

/// The page size asked for: 0 means 1, above 100 means 100.
std::size_t clamp_page_limit(std::uint32_t limit);

/// The page just before `cursor`, or the newest page without one.
Result<ConversationPage> page_before(const std::filesystem::path& folder, std::optional<std::string_view> cursor,
                                     std::uint32_t limit);

/// The page just after `cursor`.
Result<ConversationPage> page_after(const std::filesystem::path& folder, std::string_view cursor, std::uint32_t limit);

/// The page that holds `message_id`, the message near its middle.
Result<ConversationPage> page_around(const std::filesystem::path& folder, std::string_view message_id,
                                     std::uint32_t limit);

}  // namespace tarn::bots::bot_conversation
