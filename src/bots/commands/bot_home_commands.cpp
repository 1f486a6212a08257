/*
 * Answers the home panel's commands by opening the bot's home from its id and handing the result
 * to the home store, whose failures go back unchanged. Publishing a reply takes a longer path: the
 * thread's files, its confidentiality and the stored message are checked in turn before the report
 * is written. The handlers keep no state of their own and are reached through the command entries
 * at the end.
 */
#include "bots/commands/bot_home_commands.hpp"

#include <algorithm>
#include <expected>
#include <string>

#include "bots/chat/bot_chat.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_home.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "core/text_rules.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using home::HomeResult;
using Kind = BotHomeFailureKind;

// Returns a bare std::unexpected, so the caller's result type need not be named.
std::unexpected<BotHomeFailure> fail(Kind kind) { return std::unexpected(BotHomeFailure{kind}); }

HomeResult<BotHomeIndex> bots_home_list(ipc::State<BotsRoot> root, std::string id) {
  auto bot = home::open_bot_home(root->path, id);
  if (!bot) return std::unexpected(bot.error());
  return home::list_home(*bot);
}

HomeResult<BotHomeDocument> bots_home_read(ipc::State<BotsRoot> root, std::string id, BotHomeFile file) {
  auto bot = home::open_bot_home(root->path, id);
  if (!bot) return std::unexpected(bot.error());
  return home::read_home_document(*bot, file);
}

// `expected` is the revision the editor read earlier. Of two saves that name the same revision,
// the second fails with a conflict instead of overwriting the first.
HomeResult<BotHomeDocument> bots_home_save(ipc::State<BotsRoot> root, std::string id, BotHomeFile file,
                                           std::string expected, std::string text) {
  auto bot = home::open_bot_home(root->path, id);
  if (!bot) return std::unexpected(bot.error());
  return home::save_home_document(*bot, file, expected, text);
}

HomeResult<void> bots_home_save_reply(ipc::State<BotsRoot> root, ipc::State<BotChat> chat, std::string id,
                                      std::string thread, std::string message, std::string name) {
  auto bot = home::open_bot_home(root->path, id);
  if (!bot) return std::unexpected(bot.error());
  // This failure keeps the kind the check gave it, while the two folder lookups below get a fixed
  // kind each.
  if (auto files = home::check_thread_files(*bot, thread); !files) return std::unexpected(files.error());
  auto bot_dir = existing_bot_dir(root->path, id);
  if (!bot_dir) return fail(Kind::UnknownBot);
  auto thread_dir = bot_thread::existing_thread_dir(*bot_dir, thread);
  if (!thread_dir) return fail(Kind::NotFound);
  // Unreadable marks count as private.
  if (auto confidential = chat->thread_is_confidential(id, thread); !confidential || *confidential) {
    return fail(Kind::Confidential);
  }
  // Messages are read only after the confidentiality check, so a private thread answers
  // Confidential whether or not the message id exists. A failed read is reported as NotFound, just
  // like an unknown id.
  auto messages = bot_conversation::read_all_messages(*thread_dir);
  if (!messages) return fail(Kind::NotFound);
  const auto found = std::find_if(messages->begin(), messages->end(),
                                  [&](const ChatMessage& stored) { return stored.id == message; });
  if (found == messages->end()) return fail(Kind::NotFound);
  // Only a bot message that carries no request and has visible text qualifies; a reply of two
  // spaces trims to nothing and is an InvalidRequest.
  if (found->author != Author::Bot || found->request || tarn_core::text::trim_unicode(found->text).empty()) {
    return fail(Kind::InvalidRequest);
  }
  // Comes after the blank check, so a reply stopped before any text is reported as InvalidRequest
  // and not as Stopped.
  if (found->stopped) return fail(Kind::Stopped);
  // The stored text is published as it is; the trimming above only serves the blank test.
  return home::publish_report(*bot, name, found->text);
}

}  // namespace

// `args` lists the handler's parameters in their order, without the leading ipc::State ones.
// Changing a handler's signature means changing this list too.
constinit const ipc::CommandEntry kBotsHomeListCommand = ipc::command<&bots_home_list>(
    {.name = "bots_home_list",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "The bot's memory topics and published reports, each by name."});

constinit const ipc::CommandEntry kBotsHomeReadCommand = ipc::command<&bots_home_read>(
    {.name = "bots_home_read",
     .args = {"id", "file"},
     .run = ipc::RunMode::Blocking,
     .doc = "One document of the bot's home with the revision a save must name."});

constinit const ipc::CommandEntry kBotsHomeSaveCommand = ipc::command<&bots_home_save>(
    {.name = "bots_home_save",
     .args = {"id", "file", "expected", "text"},
     .run = ipc::RunMode::Blocking,
     .doc = "Saves an edited home document while it still has the revision the edit began from."});

constinit const ipc::CommandEntry kBotsHomeSaveReplyCommand = ipc::command<&bots_home_save_reply>(
    {.name = "bots_home_save_reply",
     .args = {"id", "thread", "message", "name"},
     .run = ipc::RunMode::Blocking,
     .doc = "Saves one finished, non-confidential reply as a new published Markdown report. Never accepts\n"
            "frontend-supplied Markdown: the chosen message has to exist in the exact direct thread."});

}  // namespace tarn::bots
