#pragma once
// The turn text a bot's engine answers: who and when the bot is, notes
// recalled from its memory, and the conversation so far with the message
// being answered. Everything the model reads is Brazilian Portuguese.

#include "bots/model/chat_message.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::prompt {

inline constexpr std::size_t kHistoryChars = 12000;
inline constexpr std::string_view kImageOnlyText = "Veja a imagem anexada pela pessoa.";

/// A local date and time with its offset from UTC.
struct LocalNow {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int weekday = 0;  // 0 is Monday
  int utc_offset_minutes = 0;
};

/// The clock's local time now.
LocalNow local_now();

/// "Agora: …", "Você é …" and, in a channel, "Membros do canal: …".
std::string persona_lines(const LocalNow& now, std::string_view bot_name, const std::optional<std::string>& team,
                          const std::vector<std::string>& channel_members);

/// The speaker label of one message.
using LabelRule = std::function<std::string(const ChatMessage&)>;

/// The direct-chat labels: "Pessoa" for the person, the bot's name for the bot.
LabelRule direct_chat_labels(std::string bot_name);

/// The newest messages that fit 12,000 characters, oldest first, one
/// "label: text" paragraph each; error replies are left out.
std::string history_lines(const std::vector<ChatMessage>& messages, const LabelRule& label);

/// The earlier messages and the one being answered; the message alone on a first turn.
std::string conversation_block(const std::vector<ChatMessage>& messages, std::string_view bot_name,
                               std::string_view message_text);

/// What one turn's text is built from. `history` is the thread's stored
/// messages without the one being answered and, unless the turn is private,
/// without the marked ones.
struct TurnPromptInput {
  LocalNow now;
  std::string bot_name;
  std::optional<std::string> team;
  std::vector<std::string> channel_members;
  std::filesystem::path bot_dir;
  std::vector<ChatMessage> history;
  std::string message_text;
  bool message_has_image = false;
};

/// The message text the turn answers: the image line for an empty message with an image.
std::string answered_text(std::string_view text, bool has_image);

/// The turn text: persona, the recall block when there is one, and the conversation.
std::string turn_text(const TurnPromptInput& input);

}  // namespace tarn::bots::prompt
