/*
 * Holds the shared rules on labels, mentions and hand-off notes, so that transcripts and routing
 * treat the same message alike. Apart from reading a member's details from its bot folder, the
 * functions work purely on what they are given and keep no state.
 */
#include "bots/chat/channel_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "bots/store/bot_folder.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::channel_chat {

std::string speaker_label(const std::vector<BotDetail>& members, const ChatMessage& message) {
  // The author is checked before the speaker, so a person's message is labelled as theirs even if
  // it carries a speaker id.
  if (message.author == Author::User) return std::string(kPersonLabel);
  if (message.speaker) {
    const auto member = std::ranges::find(members, *message.speaker, &BotDetail::id);
    if (member != members.end()) return member->name;
  }
  return std::string(kUnknownSpeakerLabel);
}

prompt::LabelRule channel_labels(const std::vector<BotDetail>& members) {
  // The rule captures the vector by reference, so `members` must outlive it; do not pass a
  // temporary and keep the rule.
  return [&members](const ChatMessage& message) { return speaker_label(members, message); };
}

std::optional<BotDetail> member_detail(const std::filesystem::path& bots_root, std::string_view member_id) {
  auto detail = read_bot_instructions(bots_root, member_id);
  if (!detail) return std::nullopt;
  return std::move(*detail);
}

bool reaches_engine(const ChatMessage& message) { return message.author != Author::Error; }

bool is_mentioned(std::string_view lowered_text, const BotDetail& member) {
  // A plain substring search, so "@anabel" also names a member called Ana.
  return lowered_text.find("@" + tarn_core::text::lower_text(member.name)) != std::string_view::npos;
}

std::vector<std::string> mentioned_members(std::string_view text, const std::vector<BotDetail>& members) {
  const std::string lowered = tarn_core::text::lower_text(text);
  std::vector<std::string> ids;
  // Walking the members, not the text, sets the order and gives each member one entry: with Ana
  // before Bia, "@bia @ana @bia" yields Ana's id, then Bia's.
  for (const BotDetail& member : members) {
    if (is_mentioned(lowered, member)) ids.push_back(member.id);
  }
  return ids;
}

std::string display_name(const BotDetail& member) {
  if (!member.team) return member.name;
  return fmt::format("{} ({})", member.name, *member.team);
}

std::string handoff_notice(const std::vector<std::string>& left_out_names) {
  return fmt::format(
      "Automatic @ handoff limit reached ({} per message). Not asked: {}. Mention them with @ to ask again.",
      kHandoffLimit, fmt::join(left_out_names, ", "));
}

}  // namespace tarn::bots::channel_chat
