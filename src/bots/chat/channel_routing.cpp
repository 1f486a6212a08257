/*
 * Turns one message into the ordered ids of the members who answer it, trying in turn the names in
 * the text, a channel with fewer than two members, the router and a prompt to an engine. The
 * engine path picks a folder to run in, builds a prompt from members and transcript, and reads the
 * ids out of a reply that may have other text around it. A failed or unreadable reply becomes a
 * note in the channel and an empty list, so callers must take an empty list as nobody answering,
 * not as an error.
 */
#include "bots/chat/channel_routing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include "bots/chat/channel_rules.hpp"
#include "bots/prompt/turn_prompt.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::channel_chat {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

// Counted in characters, not bytes, so an accented letter uses up one of the 160.
constexpr std::size_t kSummaryChars = 160;
// size() counts bytes, and accented letters take more than one in UTF-8; any edit of the prompt
// that changes its length has to change this number too or the build stops.
static_assert(kRoutingSystemPrompt.size() == 288);

std::vector<std::string> every_member(const std::vector<BotDetail>& members) {
  std::vector<std::string> ids;
  for (const BotDetail& member : members) ids.push_back(member.id);
  return ids;
}

std::string member_line(const BotDetail& member) {
  const std::string team = member.team ? fmt::format(" ({})", *member.team) : std::string();
  // Trimming comes before cutting, so leading blanks do not use up the limit.
  const std::string_view summary =
      tarn_core::text::first_chars(tarn_core::text::trim_unicode(member.instructions), kSummaryChars);
  return fmt::format("- {}: {}{} — {}", member.id, member.name, team, summary);
}

bool any_provider(const std::vector<BotDetail>& members, std::string_view provider) {
  return std::ranges::any_of(members, [&](const BotDetail& m) { return m.provider == provider; });
}

// Asks one engine; its failure and an answer that names nobody usable become notes.
std::expected<std::vector<std::string>, std::string> ask_model(const RoutingTurn& turn, BotEngine& engine,
                                                               const NoticePoster& post_notice) {
  // A folder that cannot be resolved ends the routing with that error, before an engine is asked
  // and without a note.
  auto folder = routing_folder(turn);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto answer = engine.run_prompt(*folder, kRoutingSystemPrompt, routing_prompt(turn.members, turn.history));
  if (!answer) {
    if (auto posted = post_notice(answer.error(), routing_member(turn.members)); !posted) {
      return std::unexpected(std::move(posted.error()));
    }
    return std::vector<std::string>{};
  }
  auto ids = read_routing_answer(*answer, turn.members);
  // No value means the reply could not be read, and gets a note; an empty list is a valid answer
  // that nobody should speak, and passes through without one.
  if (!ids) {
    if (auto posted = post_notice(std::string(kCouldNotDecide), std::nullopt); !posted) {
      return std::unexpected(std::move(posted.error()));
    }
    return std::vector<std::string>{};
  }
  return std::move(*ids);
}

}  // namespace

RoutingQuestion routing_question(const RoutingTurn& turn) {
  RoutingQuestion question{.room = std::string(turn.channel_name),
                           .humans = {std::string(kPersonLabel)},
                           .author = std::string(kPersonLabel),
                           .text = std::string(turn.text)};
  for (const BotDetail& member : turn.members) {
    question.candidates.push_back(RoutingCandidate{member.id, member.name, member.instructions, member.team});
  }
  // The last message is the new one, which already travels as `text`, so it is left out here. The
  // check for an empty history keeps the unsigned subtraction from wrapping round to a huge count.
  const std::size_t earlier = turn.history.empty() ? 0 : turn.history.size() - 1;
  for (std::size_t i = 0; i < earlier; ++i) {
    const ChatMessage& message = turn.history[i];
    if (!reaches_engine(message)) continue;
    question.history.push_back(RoutingLine{speaker_label(turn.members, message), message.text});
  }
  return question;
}

std::string routing_prompt(const std::vector<BotDetail>& members, const std::vector<ChatMessage>& history) {
  std::string lines;
  for (const BotDetail& member : members) {
    if (!lines.empty()) lines += "\n";
    lines += member_line(member);
  }
  return fmt::format(
      "Membros do canal:\n{}\n\nConversa até agora, da mais antiga para a mais nova:\n{}\n\n"
      "Decida quem responde à última mensagem da pessoa.",
      lines, prompt::history_lines(history, channel_labels(members)));
}

std::optional<std::vector<std::string>> read_routing_answer(std::string_view answer,
                                                            const std::vector<BotDetail>& members) {
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  // A closing brace may come before the first opening one: in `} then {"answer": ["a"]` close is 0
  // and open is 7, and the length worked out below would wrap.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto parsed = json::parse(answer.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* list = parsed->as_object()->find("answer");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const json::Value& element : *list->as_array()) {
    const std::string* id = element.as_string();
    // Elements that are not strings, repeats and ids of non-members are dropped one by one without
    // spoiling the rest: with members a and b, ["b", "a", "b", 3, "zed"] gives b, a.
    if (id == nullptr || std::ranges::find(ids, *id) != ids.end()) continue;
    if (std::ranges::find(members, *id, &BotDetail::id) != members.end()) ids.push_back(*id);
  }
  return ids;
}

std::expected<fs::path, std::string> routing_folder(const RoutingTurn& turn) {
  if (any_provider(turn.members, "claude")) return turn.channel_folder;
  const auto chatgpt = std::ranges::find(turn.members, "chatgpt", &BotDetail::provider);
  if (chatgpt == turn.members.end()) return turn.channel_folder;
  return existing_bot_dir(turn.bots_root, chatgpt->id);
}

std::optional<std::string> routing_member(const std::vector<BotDetail>& members) {
  // The provider is the outer loop, so a Claude member wins even when a ChatGPT member stands
  // before it. routing_folder follows the same preference, which keeps the folder and the member
  // named in a failure note in step.
  for (std::string_view provider : {"claude", "chatgpt"}) {
    if (auto found = std::ranges::find(members, provider, &BotDetail::provider); found != members.end()) {
      return found->id;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> decide_responders(const RoutingTurn& turn, BotEngine& engine,
                                                                       ChannelRouter* router,
                                                                       const NoticePoster& post_notice) {
  // Mentions come first, so a named member answers without the router or an engine being asked,
  // and several named members all answer.
  if (auto named = mentioned_members(turn.text, turn.members); !named.empty()) return named;
  // Covers the empty channel as well, which gives an empty list.
  if (turn.members.size() < 2) return every_member(turn.members);
  // A null router is turned into Off, so both cases reach the engine through the last branch
  // below.
  const RoutingDecision decision = router ? router->decide(routing_question(turn)) : RoutingDecision{routing::Off{}};
  return std::visit(
      [&](const auto& chosen) -> std::expected<std::vector<std::string>, std::string> {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, routing::One>) {
          return std::vector<std::string>{chosen.bot};
        } else if constexpr (std::is_same_v<T, routing::Everyone>) {
          return every_member(turn.members);
        } else if constexpr (std::is_same_v<T, routing::Skip>) {
          // There are at least two members by now, so front() has one to return.
          return std::vector<std::string>{turn.members.front().id};
        } else {
          // Takes whatever alternative is not named above; a new kind of decision would end up
          // here without a compile error.
          return ask_model(turn, engine, post_notice);
        }
      },
      decision);
}

}  // namespace tarn::bots::channel_chat
