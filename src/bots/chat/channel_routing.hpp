#pragma once
// Who answers a channel message: the members it names with "@"; else the only
// member; else the router; and when the router is not in use, a one-shot
// question to one member's engine, which answers with the ids in JSON.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/engines/bot_engine.hpp"
#include "bots/model/bot_records.hpp"
#include "bots/model/channel_routing.hpp"
#include "bots/model/chat_message.hpp"

namespace tarn::bots::channel_chat {

inline constexpr std::string_view kRoutingSystemPrompt =
    "Você escolhe quais membros de um canal respondem à última mensagem da pessoa. Responda somente com JSON, no "
    "formato {\"answer\": [\"id\", ...]}, com os ids dos membros que devem responder, na ordem em que devem falar. "
    "Use uma lista vazia se ninguém deve responder. Não escreva mais nada.";
inline constexpr std::string_view kCouldNotDecide = "Could not decide who answers.";

/// What the routing of one message looks at.
struct RoutingTurn {
  const std::filesystem::path& bots_root;
  const std::filesystem::path& channel_folder;
  std::string_view channel_name;
  std::string_view text;                    // the person's message, trimmed
  const std::vector<ChatMessage>& history;  // the whole conversation, the new message last
  const std::vector<BotDetail>& members;    // in the channel's order
};

/// Stores an error note in the channel and shows it; `engine_of` names the
/// member whose engine failed, when the note is that failure. The failure is the store's.
using NoticePoster = std::function<std::expected<void, std::string>(const std::string& text,
                                                                     const std::optional<std::string>& engine_of)>;

/// The router's question: every message before the new one that reaches an
/// engine, labelled as transcripts are, and the new message from "Pessoa".
RoutingQuestion routing_question(const RoutingTurn& turn);

/// The model's question: one line per member and the transcript so far.
std::string routing_prompt(const std::vector<BotDetail>& members, const std::vector<ChatMessage>& history);

/// The member ids of the model's answer, in its order, each once; none when
/// the answer holds no object with an `answer` array.
std::optional<std::vector<std::string>> read_routing_answer(std::string_view answer,
                                                            const std::vector<BotDetail>& members);

/// Where the model's question runs: the channel folder when a member uses
/// Claude Code, else the folder of the first ChatGPT member, else the channel folder.
std::expected<std::filesystem::path, std::string> routing_folder(const RoutingTurn& turn);

/// The member whose engine answers the model's question: the first that uses
/// Claude Code, else the first ChatGPT member; none without either.
std::optional<std::string> routing_member(const std::vector<BotDetail>& members);

/// The ids that answer, in order (possibly none). A failed or unusable
/// question to the model is posted as a note; only a failure to post it fails.
/// Without a router the model is asked, as when the router is off.
std::expected<std::vector<std::string>, std::string> decide_responders(const RoutingTurn& turn, BotEngine& engine,
                                                                       ChannelRouter* router,
                                                                       const NoticePoster& post_notice);

}  // namespace tarn::bots::channel_chat
