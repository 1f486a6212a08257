/*
 * Lists and changes the approval rules of a bot's MCP servers, and shows and answers the calls
 * held in one conversation. The rule commands pass straight through to the rule functions under
 * the bots folder. The call commands first turn bot and conversation into a session key, which the
 * gate and the ledger both use, so a request can't be reached from another conversation. An answer
 * tries three routes in order: a configuration proposal, a lapsed request, then the gate itself.
 * Only an approval that the gate took in a thread goes on to wake the bot.
 */
#include "bots/commands/mcp_approval_commands.hpp"

#include <fmt/format.h>

#include "base/app_handle.hpp"
#include "bots/approvals/configuration_proposal.hpp"
#include "bots/approvals/approval_rule_listing.hpp"
#include "bots/approvals/held_call_ledger.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/commands/mcp_approval_setup.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using approvals::ApprovalRules;
using approvals::HeldCall;
using approvals::HeldCallLedger;
using approvals::LedgerCall;
using approvals::McpGate;
using Root = ipc::State<BotsRoot>;
using Rules = ipc::State<ApprovalRules>;
using Gate = ipc::State<McpGate>;

// The one message for an unknown id, a call already answered and a call held in another
// conversation.
constexpr std::string_view kNotWaiting = "there is no approval waiting with that id in this conversation";
// The placeholders take the server and then the tool. The text tells the bot to repeat the call
// unchanged, since the approval fits that call alone and counts once.
constexpr std::string_view kRetryNote =
    "A pessoa aprovou a chamada {}/{} que você deixou pendente neste chat. Refaça exatamente a mesma chamada, com os "
    "mesmos argumentos e sem alterar nada: a aprovação vale uma vez. Se a chamada abrir uma proposta de "
    "configuração, ela ainda pede a aprovação da pessoa no próprio cartão.";

std::unexpected<BotError> no_approval_waiting() { return std::unexpected(BotError{std::string(kNotWaiting)}); }

// The bot must exist, and a thread in it; a channel is not looked up. Answers the gate's session key.
std::expected<std::string, BotError> checked_session(const Root& root, const std::string& bot,
                                                     const ConversationRef& conversation) {
  auto dir = existing_bot_dir(root->path, bot);
  if (!dir) return std::unexpected(BotError{std::move(dir.error())});
  const bool channel = conversation.kind == ConversationKind::Channel;
  if (!channel) {
    if (auto thread = bot_result(bot_thread::existing_thread_dir(*dir, conversation.id)); !thread) {
      return std::unexpected(std::move(thread.error()));
    }
  }
  // Bot "ana" with thread "t1" gives "bot:ana:t1", while her channel "general" gives
  // "bot:ana:ch-general". The mark keeps a thread and a channel with equal ids apart.
  return bot_bridge::fmt_bot_session_key({.bot_id = bot, .owner = conversation.id, .is_channel = channel});
}

// The two fingerprints differ: the view's id is that of the call and is what an answer must send
// back, while its fingerprint field is the first 12 characters of the connection's.
PendingView pending_view(const HeldCall& held) {
  return PendingView{.id = held.fingerprint,
                     .server = held.server,
                     .tool = held.tool,
                     .target = held.target,
                     .fingerprint = held.connection.substr(0, 12),
                     .arguments_text = tarn_core::json::write_pretty(held.arguments)};
}

std::expected<std::vector<ServerRule>, BotError> bots_mcp_rules(Rules rules, Root root, std::string bot) {
  return bot_result(approvals::list_rules(root->path, *rules, bot));
}

// Answers the bot's whole rule list after the change, so the caller needn't ask again. The tool
// names matter only in the tools mode.
std::expected<std::vector<ServerRule>, BotError> bots_mcp_set_rule(Rules rules, Root root, std::string bot,
                                                                   std::string server, RuleMode mode,
                                                                   std::vector<std::string> tools) {
  return bot_result(approvals::set_rule(root->path, *rules, bot, server, mode, tools));
}

// The calls an earlier run held come first: they are the older ones.
std::expected<std::vector<PendingView>, BotError> bots_mcp_pending(AppHandle app, Gate gate, Root root,
                                                                   std::string bot, ConversationRef conversation) {
  auto session = checked_session(root, bot, conversation);
  if (!session) return std::unexpected(std::move(session.error()));
  std::vector<PendingView> views;
  // The ledger is optional; without one, only the calls held by the gate are listed.
  if (auto ledger = app.state.try_get<HeldCallLedger>()) {
    for (const LedgerCall& call : ledger->lapsed(*session)) {
      // A lapsed view leaves the arguments and the connection's fingerprint empty, and its flag
      // tells the window that it can only be dismissed.
      views.push_back(
          PendingView{.id = call.id, .server = call.server, .tool = call.tool, .target = call.target, .lapsed = true});
    }
  }
  for (const HeldCall& held : gate->held_calls(*session, gate->now())) views.push_back(pending_view(held));
  return views;
}

// Dismissing a lapsed request is its only answer; approving one finds nothing to run.
bool dismiss_lapsed(AppHandle& app, const std::string& session, const McpAnswer& answer) {
  auto ledger = app.state.try_get<HeldCallLedger>();
  // False sends the caller on to its "not waiting" refusal: for an approval, for a missing ledger
  // and for an id the ledger doesn't have in this session.
  if (answer.decision != ApprovalDecision::Reject || !ledger || !ledger->dismiss(session, answer.id)) return false;
  // The gate takes no part in a dismissal, so the change is announced from here.
  mcp_approvals_emitter(app)(session);
  return true;
}

std::unexpected<BotError> invalid_proposal(std::string_view reason) {
  return std::unexpected(BotError{"the configuration request is invalid: " + std::string(reason)});
}

// An approved configuration proposal opens its card, which asks the person
// again; the held call goes without an approval. A proposal that does not
// read leaves the call held, so nothing the person was asked about is lost.
std::optional<std::expected<void, BotError>> dispatch_proposal(AppHandle& app, McpGate& gate, const McpAnswer& answer,
                                                               const std::string& session, const HeldCall& held,
                                                               approvals::GateInstant now) {
  // An empty answer means "not a proposal to dispatch" and lets the caller go on with the ordinary
  // answer; a filled one, success or error, ends the command. Rejections and channel approvals
  // take the ordinary way.
  if (answer.decision != ApprovalDecision::Approve || answer.conversation.kind != ConversationKind::Thread) {
    return std::nullopt;
  }
  auto dispatch = app.state.try_get<approvals::ProposalDispatch>();
  if (!dispatch || !dispatch->run) return std::nullopt;
  // There are two layers to test: the outer one is empty when the call is no configuration
  // request, the inner one holds an error when it is one whose JSON doesn't read.
  auto proposal = mcp_answer_arguments(held);
  if (!proposal) return std::nullopt;
  if (!*proposal) return invalid_proposal(approvals::kProposalUnreadable);
  // The call leaves the gate as a rejection, so no approval is stored that the bot could spend
  // later. This comes before the dispatch, so a repeated answer finds nothing to open a second
  // card with.
  if (!gate.answer_held_call(session, answer.id, ApprovalDecision::Reject, now)) return no_approval_waiting();
  if (auto ran = dispatch->run(answer.bot, answer.conversation.id, **proposal); !ran) return invalid_proposal(ran.error());
  return std::expected<void, BotError>{};
}

// An approval in a thread also tells the bot to make the exact call again.
std::expected<void, BotError> bots_mcp_answer(AppHandle app, Gate gate, Root root, McpAnswer answer) {
  auto session = checked_session(root, answer.bot, answer.conversation);
  if (!session) return std::unexpected(std::move(session.error()));
  // One instant serves the lookup and the answer, so both judge the held call at the same moment.
  const auto now = gate->now();
  // Looked up before it is answered, because the answer takes the call out of the gate and the
  // note to the bot still needs its server and tool.
  auto held = gate->held_call(*session, answer.id, now);
  if (held) {
    if (auto dispatched = dispatch_proposal(app, *gate, answer, *session, *held, now)) return std::move(*dispatched);
  }
  if (!held && dismiss_lapsed(app, *session, answer)) return {};
  // The gate can still say no after the lookup, when another answer took the call in between.
  if (!held || !gate->answer_held_call(*session, answer.id, answer.decision, now)) return no_approval_waiting();
  const bool retry = answer.decision == ApprovalDecision::Approve &&
                     answer.conversation.kind == ConversationKind::Thread;
  if (retry) {
    if (auto chat = app.state.try_get<BotChat>()) {
      // The note is queued before delivery starts, so the delivery has something to carry. With no
      // chat registered, the approval still stands and nobody is woken.
      chat->add_wake(answer.bot, answer.conversation.id, fmt::format(kRetryNote, held->server, held->tool));
      chat->start_wake_delivery(answer.bot, answer.conversation.id);
    }
  }
  return {};
}

// Each entry below carries this text, and a call from another window gets it as a ChangeRefused
// error before the command runs.
constexpr std::string_view kManageRefusal = "Open the bot in Tarn to manage its MCP servers.";

}  // namespace

using ipc::RunMode;

constinit const ipc::CommandEntry kBotsMcpRulesCommand = ipc::command<&bots_mcp_rules>(
    {.name = "bots_mcp_rules", .args = {"bot"}, .run = RunMode::Blocking, .main_window_only = kManageRefusal});

// The argument names follow the order of the function's own parameters, after the registered
// state; moving one means moving the other.
constinit const ipc::CommandEntry kBotsMcpSetRuleCommand = ipc::command<&bots_mcp_set_rule>(
    {.name = "bots_mcp_set_rule",
     .args = {"bot", "server", "mode", "tools"},
     .run = RunMode::Blocking,
     .doc = "Sets one server's rule. `none` leaves its calls to the bot's own permissions, `all` holds every call, and\n"
            "`tools` holds only the named ones.",
     .main_window_only = kManageRefusal});

constinit const ipc::CommandEntry kBotsMcpPendingCommand = ipc::command<&bots_mcp_pending>(
    {.name = "bots_mcp_pending",
     .args = {"bot", "conversation"},
     .run = RunMode::Blocking,
     .doc = "The pending requests for this conversation, never requests from another conversation.",
     .main_window_only = kManageRefusal});

constinit const ipc::CommandEntry kBotsMcpAnswerCommand = ipc::command<&bots_mcp_answer>(
    {.name = "bots_mcp_answer",
     .args = {"answer"},
     .run = RunMode::Blocking,
     .doc = "Answers a request in its own conversation. A literal configuration proposal is dispatched\n"
            "directly; other approvals let the bot retry the exact call once.",
     .main_window_only = kManageRefusal});

}  // namespace tarn::bots
