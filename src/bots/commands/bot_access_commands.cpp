/*
 * Carries out the person's decisions on what a bot may do: listing its projects, approving or
 * denying a stored card, and revoking a project. Approval runs inside the chat's answer call,
 * which hands the stored request to a callback; the request's kind then decides whether a review
 * is posted, a text is queued for the bot or a turn runs at once. Denial makes the same call
 * without a callback. Revoking removes the grant first and the bot's team members after it, and
 * puts the grant back if the team step fails.
 */
#include "bots/commands/bot_access_commands.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/app_handle.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "bots/connectors/review_publishing.hpp"
#include "bots/model/connector_read_records.hpp"
#include "bots/store/bot_access.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/store/project_team.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "ipc/command.hpp"
#include "orchestration/service.hpp"
#include "team/team_events.hpp"

namespace tarn::bots {
namespace {

using Chat = ipc::State<BotChat>;
using Root = ipc::State<BotsRoot>;
using Catalog = std::shared_ptr<bot_catalog::CatalogState>;

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::bots_commands";

std::expected<std::vector<Grant>, BotError> bots_grants(Root root, std::string id) {
  return bot_result(load_bot(root->path, id));
}

// Leaves `text` for the thread's session and starts its delivery.
void wake_with(BotChat& chat, const std::string& bot, const std::string& thread, std::string text) {
  // Added before delivery starts, so that the delivery finds it.
  chat.add_wake(bot, thread, std::move(text));
  chat.start_wake_delivery(bot, thread);
}

// A review card is approved only when its review can be posted: read whole, with a catalogue to post it through.
std::expected<std::string, std::string> accept_review(const Catalog& catalog, const AccessRequest& request) {
  if (!catalog) return std::unexpected(std::string(kConnectorsUnavailable));
  if (!request.github_review) return std::unexpected(std::string(kNoWaitingRequest));
  // Nothing is posted yet: success only lets the card be answered, and posting follows. The text
  // is empty because this kind answers with the outcome of the post instead.
  return std::string();
}

// Posts the approved review and tells the conversation how it went; the bot is not woken.
std::expected<BotReply, BotError> publish_approved_review(AppHandle app, BotChat& chat,
                                                          bot_catalog::CatalogState& catalog, const std::string& id,
                                                          const std::string& thread, const std::string& message_id,
                                                          const PreparedGitHubReview& review) {
  auto published = publish_prepared_review(catalog, id, review, message_id);
  // A failed post is not a command error. It becomes a reply with `ok` false, is stored in the
  // conversation like a success, and goes back to the caller. Only a failure to store that reply
  // ends in a BotError.
  const BotReply reply =
      published ? BotReply{true, fmt::format("GitHub review posted: {}", tarn_core::json::to_json(*published))}
                : BotReply{false, std::move(published.error())};
  auto stored = chat.append_reply_message(id, thread, reply.text, reply.ok);
  if (!stored) return std::unexpected(BotError{std::move(stored.error())});
  // Announced after storing, so listeners receive the message as it stands in the conversation.
  message_added_emitter(app)(conversation_key(id, thread), *stored);
  return reply;
}

std::expected<BotReply, BotError> bots_approve_access(AppHandle app, Chat chat, Root root, std::string id,
                                                      std::string thread, std::string message_id) {
  AccessServices services{.root = root->path,
                          .repos = app.state.try_get<RegisteredRepos>().get(),
                          .team = app.state.try_get<team::TeamService>().get(),
                          .configuration = app.state.try_get<ConfigurationApplier>().get()};
  // May be null. Only a review card needs it, and `accept_review` turns the card down in that
  // case.
  const Catalog catalog = app.state.try_get<bot_catalog::CatalogState>();
  // The callback works on the stored request, not on anything the caller sent, so the three ids
  // are all a caller can choose. An error from it becomes the error of the whole answer, and the
  // card stays pending.
  auto answer = chat->answer_request(id, thread, message_id, [&](const AccessRequest& request) {
    if (request.kind == RequestKind::GithubReview) return accept_review(catalog, request);
    return apply_access_request(services, id, message_id, request);
  });
  if (!answer) return std::unexpected(BotError{std::move(answer.error())});
  if (answer->kind == RequestKind::GithubReview) {
    // Approving needed both, so neither is missing here.
    if (!catalog || !answer->review) return std::unexpected(BotError{std::string(kNoWaitingRequest)});
    return publish_approved_review(app, *chat, *catalog, id, thread, message_id, *answer->review);
  }
  if (answer->kind == RequestKind::Configuration) {
    // A configuration change never runs a turn inside this command; the text is queued and also
    // returned as the reply.
    wake_with(*chat, id, thread, answer->text);
    return BotReply{true, answer->text};
  }
  // Reached by the remaining kinds, and sent before the turn so that listeners need not wait for
  // the bot's answer.
  team::emit_team_changed(app);
  auto sink = chat->wake_sink(id, thread);
  // The turn runs within the command, so the caller gets the bot's own answer.
  auto reply = chat->wake_turn(id, thread, answer->text, *sink);
  if (!reply) {
    // Busy is no failure, because the request is already applied by now. The text is queued for
    // after the current answer and returned in place of one; any other error goes to the caller.
    if (reply.error() != kBotBusy) return std::unexpected(BotError{std::move(reply.error())});
    wake_with(*chat, id, thread, answer->text);
    return BotReply{true, answer->text};
  }
  // This path queued nothing itself; the call is for texts already left for the thread.
  chat->start_wake_delivery(id, thread);
  // A turn can also end in a message whose author is not the bot, such as an error. Its text is
  // still returned, with `ok` false.
  return BotReply{reply->author == Author::Bot, reply->text};
}

std::expected<void, BotError> bots_deny_access(Chat chat, std::string id, std::string thread,
                                               std::string message_id) {
  // The empty callback makes this a refusal: the card is marked and nothing is applied.
  auto answer = chat->answer_request(id, thread, message_id, {});
  if (!answer) return std::unexpected(BotError{std::move(answer.error())});
  // Only configuration and review cards wake the bot. Any other kind is just marked as denied.
  if (answer->kind == RequestKind::Configuration) wake_with(*chat, id, thread, std::string(kConfigurationRefused));
  if (answer->kind == RequestKind::GithubReview) wake_with(*chat, id, thread, std::string(kReviewRefused));
  return {};
}

std::expected<std::vector<Grant>, BotError> bots_revoke_access(AppHandle app, Root root, std::string id,
                                                               std::string repo_id) {
  auto repos = app.state.try_get<RegisteredRepos>();
  auto team = app.state.try_get<team::TeamService>();
  if (!repos || !team) return std::unexpected(BotError{project_team_error("the team is not available")});
  // Listed before anything changes, so an unknown project is refused with the grant and the team
  // untouched.
  auto worktrees = repos->project_worktrees(repo_id);
  if (!worktrees) return std::unexpected(BotError{project_team_error(worktrees.error())});
  auto grants = load_bot(root->path, id);
  if (!grants) return std::unexpected(BotError{std::move(grants.error())});
  // A copy taken before removal, needed to put the grant back. It stays empty when the bot did not
  // hold the project, and then there is nothing to restore.
  std::optional<Grant> kept;
  for (const Grant& grant : *grants) {
    if (grant.id == repo_id) kept = grant;
  }
  // From here on, a failing team step has to restore the grant.
  if (auto removed = remove_bot_project(root->path, id, repo_id); !removed) {
    return std::unexpected(BotError{std::move(removed.error())});
  }
  auto orchestration = app.state.try_get<orchestration::OrchestrationService>();
  for (const ProjectCheckout& checkout : *worktrees) {
    auto members = team->remove_bot_members_in(id, checkout.path);
    if (!members) {
      if (kept) {
        // A failed restore is only logged; the caller still gets the team's error, which is the
        // cause.
        if (auto restored = add_bot_project(root->path, id, *kept); !restored) {
          tarn_core::log::error(kLogTarget, "could not restore bot {}'s project grant after team cleanup failed: {}",
                                id, restored.error());
        }
      }
      return std::unexpected(BotError{project_team_error(team::team_error_message(members.error()))});
    }
    for (const team::TeamMember& member : *members) {
      // A member without a session has no terminal to close. Without the orchestration service the
      // members are still removed and no terminal is touched.
      if (!member.session_id || !orchestration) continue;
      // A terminal that will not close is logged and passed over, so the other members and
      // worktrees are still handled.
      if (auto closed = orchestration->host().close_worker_terminal(*member.session_id); !closed) {
        tarn_core::log::warn(kLogTarget, "could not close worker {}: {}", *member.session_id, closed.error());
      }
    }
  }
  // Read again from the store, so the answer is what was saved and not the earlier list with one
  // entry taken out.
  auto after = load_bot(root->path, id);
  if (!after) return std::unexpected(BotError{std::move(after.error())});
  team::emit_team_changed(app);
  return std::move(*after);
}

using ipc::RunMode;

}  // namespace

constinit const ipc::CommandEntry kBotsGrantsCommand = ipc::command<&bots_grants>(
    {.name = "bots_grants",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "The projects the person let the bot read and coordinate workers in."});
// The names in `args` line up by position with the function's string parameters. The app handle,
// chat and root are supplied by the command layer and are not listed, so `messageId` belongs to
// `message_id`.
constinit const ipc::CommandEntry kBotsApproveAccessCommand = ipc::command<&bots_approve_access>(
    {.name = "bots_approve_access",
     .args = {"id", "thread", "messageId"},
     .run = RunMode::Blocking,
     .doc = "Applies the stored request the person approved and wakes the bot to continue."});
constinit const ipc::CommandEntry kBotsDenyAccessCommand = ipc::command<&bots_deny_access>(
    {.name = "bots_deny_access",
     .args = {"id", "thread", "messageId"},
     .run = RunMode::Blocking,
     .doc = "Refuses a request; the bot sees the refusal in the conversation."});
constinit const ipc::CommandEntry kBotsRevokeAccessCommand = ipc::command<&bots_revoke_access>(
    {.name = "bots_revoke_access",
     .args = {"id", "repoId"},
     .run = RunMode::Blocking,
     .doc = "Takes back project access, including worker coordination. Returns the remaining projects."});

}  // namespace tarn::bots
