#pragma once
// The small rules of a channel turn: how a stored message is labelled in a
// transcript, which members a text names with "@", how a member is shown to
// the others, and the note written when hand-offs run out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/bot_records.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/prompt/turn_prompt.hpp"

namespace tarn::bots::channel_chat {

inline constexpr std::string_view kPersonLabel = "Pessoa";
inline constexpr std::string_view kUnknownSpeakerLabel = "Bot";
/// Members that replies may add to one person's message by naming them.
inline constexpr std::size_t kHandoffLimit = 5;

/// "Pessoa" for the person; the member's name for its own message; "Bot" when
/// the speaker is missing or no longer a member.
std::string speaker_label(const std::vector<BotDetail>& members, const ChatMessage& message);

/// `speaker_label` over `members` (held by reference), as a transcript's label rule.
prompt::LabelRule channel_labels(const std::vector<BotDetail>& members);

/// The member as the turn reads it; none when its bot cannot be read (deleted
/// after it joined, say), which leaves it out of the turn without a word.
std::optional<BotDetail> member_detail(const std::filesystem::path& bots_root, std::string_view member_id);

/// Error messages stay for the person to see but never go back to an engine.
bool reaches_engine(const ChatMessage& message);

/// Whether `lowered_text` (already in lower case) holds "@" and the member's
/// lower-cased name anywhere; no word boundary is asked for.
bool is_mentioned(std::string_view lowered_text, const BotDetail& member);

/// The ids of the members `text` names, in the members' order.
std::vector<std::string> mentioned_members(std::string_view text, const std::vector<BotDetail>& members);

/// The name, with the team in brackets when the member has one.
std::string display_name(const BotDetail& member);

/// The note for members a reply named after the hand-offs ran out.
std::string handoff_notice(const std::vector<std::string>& left_out_names);

}  // namespace tarn::bots::channel_chat
