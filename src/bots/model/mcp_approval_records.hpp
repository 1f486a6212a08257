/*
 * Declares plain value types and, for each, a `Mapping` specialisation that ties its members or
 * enumerators to their JSON names. A held call goes out as a `PendingView`, and the decision comes
 * back as an `McpAnswer` that names the bot, the conversation and the request's id.
 * `McpApprovalsChanged` carries only the bot and the conversation, so its receiver has to fetch
 * the requests themselves. `ConversationRef` is shared by the answer and the event, so a change to
 * its form alters both. The specialisations belong to `tarn_core::json`, which is why `tarn::bots`
 * is closed before they start.
 */
#pragma once
// The records of MCP call approvals that cross between the screens and the
// backend: a server's rule, a held call as the screen shows it, the person's
// answer and the event that tells a conversation's screen to read again.

#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// Which tools of one server need the person's answer.
enum class RuleMode { None, All, Tools };

enum class ConversationKind { Thread, Channel };

enum class ApprovalDecision { Approve, Reject };

// The kind is part of the identity: a thread with id "7" and a channel with id "7" compare
// unequal, so the id should not be used as a key on its own.
struct ConversationRef {
  ConversationKind kind = ConversationKind::Thread;
  std::string id;
  friend bool operator==(const ConversationRef&, const ConversationRef&) = default;
};

// Nothing here ties `tools` to `mode`: a list can be present under any mode, and it counts in the
// comparison. Order counts too, so {"a","b"} and {"b","a"} make two unequal rules.
struct ServerRule {
  std::string server;
  RuleMode mode = RuleMode::None;
  std::vector<std::string> tools;
  friend bool operator==(const ServerRule&, const ServerRule&) = default;
};

struct PendingView {
  std::string id;
  std::string server;
  std::string tool;
  std::string target;
  std::string fingerprint;
  // Held as text, not as a parsed value, so it is written as a JSON string: the arguments {"a":1}
  // appear as "{\"a\":1}", and a screen has to parse them a second time to look inside.
  std::string arguments_text;
  bool lapsed = false;
  friend bool operator==(const PendingView&, const PendingView&) = default;
};

struct McpAnswer {
  std::string bot;
  ConversationRef conversation;
  std::string id;
  // Starts as Reject so that an answer built in code without setting a decision does not approve
  // the call.
  ApprovalDecision decision = ApprovalDecision::Reject;
};

struct McpApprovalsChanged {
  // The event's name sits beside its payload but is not in the mapping's field list, so it is not
  // part of the JSON body.
  static constexpr std::string_view kEventName = "mcp-approvals-changed";
  std::string bot;
  ConversationRef conversation;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::RuleMode> {
  using E = tarn::bots::RuleMode;
  static constexpr std::string_view name = "RuleMode";
  static constexpr std::string_view doc = " How a server's tools are protected, as the screen chooses it.";
  // These words are the JSON form. Renaming an enumerator leaves the format alone, while changing
  // a word here breaks whoever exchanges the old one.
  static constexpr auto names = enum_names<E>({{E::None, "none"}, {E::All, "all"}, {E::Tools, "tools"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ConversationKind> {
  using E = tarn::bots::ConversationKind;
  static constexpr std::string_view name = "ConversationKind";
  static constexpr auto names = enum_names<E>({{E::Thread, "thread"}, {E::Channel, "channel"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ApprovalDecision> {
  using E = tarn::bots::ApprovalDecision;
  static constexpr std::string_view name = "ApprovalDecision";
  static constexpr std::string_view doc = " The person's answer to one request.";
  static constexpr auto names = enum_names<E>({{E::Approve, "approve"}, {E::Reject, "reject"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ConversationRef> {
  using R = tarn::bots::ConversationRef;
  static constexpr std::string_view name = "ConversationRef";
  static constexpr std::string_view doc =
      " A conversation a person answers in, as the screens name it: a thread of the bot, or a channel it is in.";
  static constexpr auto fields = std::tuple{field("kind", &R::kind), field("id", &R::id)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ServerRule> {
  using R = tarn::bots::ServerRule;
  static constexpr std::string_view name = "ServerRule";
  static constexpr std::string_view doc = " One of a bot's servers with its rule.";
  // No field is marked `defaulted()`, so a rule read from JSON must carry `tools` even when its
  // mode is "none"; an empty array will do.
  static constexpr auto fields =
      std::tuple{field("server", &R::server), field("mode", &R::mode), field("tools", &R::tools)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::PendingView> {
  using R = tarn::bots::PendingView;
  static constexpr std::string_view name = "PendingView";
  static constexpr std::string_view doc =
      " A request the person can answer. Built only for the screen that answers it.";
  // Members are written in the order listed here. `arguments_text` is the one whose JSON name
  // differs from the C++ name, so a search for one spelling misses the other.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("server", &R::server),
      field("tool", &R::tool),
      field("target", &R::target).doc(" Where the server is reached: its command, or its address. Never its secrets."),
      field("fingerprint", &R::fingerprint)
          .doc(" The short form of the connection's identity, to compare with what the person expects."),
      field("argumentsText", &R::arguments_text).doc(" The exact arguments the approval would run, as JSON text."),
      field("lapsed", &R::lapsed)
          .doc(" Held before Tarn restarted, so it can no longer run: the person dismisses it, and the bot makes the\n"
               " call again to ask anew. A lapsed request carries no fingerprint or arguments."),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::McpAnswer> {
  using R = tarn::bots::McpAnswer;
  static constexpr std::string_view name = "McpAnswer";
  static constexpr std::string_view doc =
      " One person's answer to one held request: which bot and conversation, which request, and the decision.";
  // An answer looks like
  // {"bot":"ops","conversation":{"kind":"thread","id":"t1"},"id":"r1","decision":"approve"}. The
  // inner id names the conversation and the outer one the request. `decision` is required when
  // read: the member's initial Reject does not stand in for an absent one.
  static constexpr auto fields = std::tuple{field("bot", &R::bot), field("conversation", &R::conversation),
                                            field("id", &R::id), field("decision", &R::decision)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::McpApprovalsChanged> {
  using R = tarn::bots::McpApprovalsChanged;
  static constexpr std::string_view name = "McpApprovalsChanged";
  static constexpr std::string_view doc =
      " A conversation's requests changed: one was held for an answer, or was answered. The screen reads them again.";
  static constexpr auto fields = std::tuple{field("bot", &R::bot), field("conversation", &R::conversation)};
};
