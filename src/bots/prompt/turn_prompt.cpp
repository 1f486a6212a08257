/*
 * Joins three parts into the text of one turn: the persona lines, a recall block when there is
 * one, and the conversation. turn_text settles the message with answered_text first, because that
 * same string both drives the recall and closes the conversation. history_lines picks past
 * messages from the newest back under a character budget, then writes them in time order. The time
 * comes in as a value from the caller, so persona_lines gives a fixed text for a fixed LocalNow.
 */
#include "bots/prompt/turn_prompt.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bots/prompt/memory_prompt.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::prompt {
namespace {

constexpr std::string_view kImageBefore = "\n[Imagem anexada antes; os pixels não fazem parte deste turno.]";

std::string two_digits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

}  // namespace

LocalNow local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // std::tm counts years from 1900 and months from 0. Its week starts on Sunday as 0, so (0 + 6) %
  // 7 makes Sunday 6 and (1 + 6) % 7 makes Monday 0. tm_gmtoff is in seconds: -10800 becomes -180
  // minutes.
  return LocalNow{local.tm_year + 1900,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  (local.tm_wday + 6) % 7,
                  static_cast<int>(local.tm_gmtoff / 60)};
}

std::string persona_lines(const LocalNow& now, std::string_view bot_name, const std::optional<std::string>& team,
                          const std::vector<std::string>& channel_members) {
  static constexpr std::array<std::string_view, 7> kWeekdays = {
      "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado", "domingo"};
  // The sign is written apart from the digits. An offset of -210 splits as 210 into 3 and 30,
  // giving "-03:30"; dividing -210 itself would put a minus in both parts.
  const int offset = std::abs(now.utc_offset_minutes);
  std::string out = "Agora: " + std::string(kWeekdays[static_cast<std::size_t>(now.weekday % 7)]) + ", " +
                    two_digits(now.day) + "/" + two_digits(now.month) + "/" + std::to_string(now.year) + ", " +
                    two_digits(now.hour) + ":" + two_digits(now.minute) + " (UTC" +
                    (now.utc_offset_minutes < 0 ? "-" : "+") + two_digits(offset / 60) + ":" + two_digits(offset % 60) +
                    ").";
  out += "\nVocê é " + std::string(bot_name);
  if (team) out += " (equipe " + *team + ")";
  out += ".";
  if (!channel_members.empty()) {
    out += "\nMembros do canal: ";
    for (std::size_t i = 0; i < channel_members.size(); ++i) {
      if (i > 0) out += ", ";
      out += channel_members[i];
    }
    out += ".";
  }
  return out;
}

LabelRule direct_chat_labels(std::string bot_name) {
  return [name = std::move(bot_name)](const ChatMessage& message) {
    return message.author == Author::User ? std::string("Pessoa") : name;
  };
}

std::string history_lines(const std::vector<ChatMessage>& messages, const LabelRule& label) {
  std::vector<std::string> lines;
  std::size_t total = 0;
  // Goes from the newest message back, so the budget drops the oldest ones.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->author == Author::Error) continue;
    std::string line = label(*it) + ": " + it->text;
    if (it->image) line += kImageBefore;
    // The label and the image note count towards the budget, but the blank lines added between
    // paragraphs later do not.
    total += tarn_core::text::char_count(line);
    // Stops instead of skipping, so a short older message never appears after a gap left by a long
    // one.
    if (total > kHistoryChars) break;
    lines.push_back(std::move(line));
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += "\n\n";
    out += *it;
  }
  return out;
}

std::string conversation_block(const std::vector<ChatMessage>& messages, std::string_view bot_name,
                               std::string_view message_text) {
  const std::string history = history_lines(messages, direct_chat_labels(std::string(bot_name)));
  // Also taken when the history holds just error replies, or when its newest usable message alone
  // passes the budget.
  if (history.empty()) return std::string(message_text);
  return "Conversa até agora, da mais antiga para a mais nova:\n" + history +
         "\n\nÚltima mensagem da pessoa, a que você responde:\n" + std::string(message_text);
}

std::string answered_text(std::string_view text, bool has_image) {
  return text.empty() && has_image ? std::string(kImageOnlyText) : std::string(text);
}

std::string turn_text(const TurnPromptInput& input) {
  const std::string message = answered_text(input.message_text, input.message_has_image);
  std::string out = persona_lines(input.now, input.bot_name, input.team, input.channel_members) + "\n\n";
  if (auto recall = memory_recall_block(input.bot_dir, message)) out += *recall + "\n\n";
  out += conversation_block(input.history, input.bot_name, message);
  return out;
}

}  // namespace tarn::bots::prompt
