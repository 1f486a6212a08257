// Turns the bot answers without a message of the person: Tarn's notes, such as
// the answer to an access request, and the requests the bot writes itself.

#include <fmt/format.h>


#include <algorithm>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/bot_chat_parts.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/prompt/confidential_marks.hpp"
#include "bots/prompt/turn_prompt.hpp"
#include "bots/store/bot_access.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_thread.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {
namespace {

namespace conversation = bot_conversation;

// The reply a request belongs below has landed: stored, not the person's, no card itself.
bool is_visible(const std::vector<ChatMessage>& messages, const AccessRequest& request) {
  // A request tied to no reply has nothing to wait for.
  if (!request.after_reply) return true;
  return std::ranges::any_of(messages, [&](const ChatMessage& m) {
    return m.id == *request.after_reply && m.author != Author::User && !m.request;
  });
}

}  // namespace

// The two levels of optional mean different things. An empty outer one says that nothing waits; an
// empty inner one is an entry without text, which the delivery resolves through the work item
// hook.
std::optional<std::optional<std::string>> BotChat::take_first_wake(const std::string& bot, const std::string& owner) {
  std::lock_guard lock(wake_lock_);
  auto found = wakes_.find(chat_thread_key(bot, owner));
  if (found == wakes_.end() || found->second.empty()) return std::nullopt;
  std::optional<std::string> note = std::move(found->second.front());
  found->second.erase(found->second.begin());
  // A list that runs empty is removed, so `wakes_` holds no leftover keys for sessions whose notes
  // are all taken.
  if (found->second.empty()) wakes_.erase(found);
  return note;
}

// Puts the note in front so that it is again the next one taken. Taking the last note erased the
// list, so this may have to create it anew.
void BotChat::put_back_wake(const std::string& bot, const std::string& owner, std::optional<std::string> note) {
  std::lock_guard lock(wake_lock_);
  auto& notes = wakes_[chat_thread_key(bot, owner)];
  notes.insert(notes.begin(), std::move(note));
}

// Claims the thread, answers the note, then lets the same worker answer what was queued meanwhile.
// A busy thread is refused at once rather than waited for, and the caller recognises that by
// `kBotBusy`.
std::expected<ChatMessage, std::string> BotChat::wake_turn(const std::string& bot, const std::string& thread,
                                                           std::string_view note, DeltaSink& sink) {
  std::optional<TurnGuard> guard;
  std::unique_lock busy(busy_lock_);
  auto bot_dir = existing_bot_dir(bots_folder_, bot);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  const std::string key = chat_thread_key(bot, thread);
  // This check and `begin_run` share one hold of the busy lock, so no other holder can claim the
  // thread in between.
  if (busy_.contains(key)) return std::unexpected(std::string(kBotBusy));
  if (auto folder = bot_thread::existing_thread_dir(*bot_dir, thread)) {
    // The conversation lock is taken inside the busy lock here. Code that needs both must keep
    // that order, or two threads can block each other.
    std::lock_guard lock(conversation_lock_);
    if (auto settled = settle_thread(*folder); !settled) return std::unexpected(std::move(settled.error()));
  }
  begin_run(key);
  guard.emplace(*this, key);
  // Released before the engine runs, since an answer can take long and other threads' turns need
  // this lock to start.
  busy.unlock();
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  auto reply = answer_note(*target, note, sink);
  // Runs even when the note failed, so messages that arrived in the meantime are not left waiting
  // on its error.
  run_queued(*target, sink, *guard);
  return reply;
}

// Builds the prompt from the stored conversation, registers the reply as running, calls the engine
// without any lock held in this method, and then stores the reply. An engine run that fails still
// gives a stored message; an error is returned only when reading or writing the files fails.
std::expected<ChatMessage, std::string> BotChat::answer_note(const Target& target, std::string_view note,
                                                             DeltaSink& sink) {
  auto settings = read_bot_json(target.bot_dir);
  if (!settings) return std::unexpected(std::move(settings.error()));

  const bool is_private = engine_->supports_private(target.bot);
  const std::string reply_id = new_message_id() + "-reply";
  std::string text;
  {
    std::lock_guard lock(conversation_lock_);
    auto marks = chat_error_text(read_confidential_marks(target.folder));
    if (!marks) return std::unexpected(std::move(marks.error()));
    if (is_private) {
      // The reply is marked before it exists, so it is already private at the moment it is stored.
      // If the mark can't be written, the engine is never asked.
      mark(*marks, reply_id);
      if (auto written = chat_error_text(write_confidential_marks(target.folder, *marks)); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
    auto messages = chat_error_text(conversation::read_all_messages(target.folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    // A turn that is not private must not see marked messages, so they are removed before the
    // history is turned into text. A private turn keeps them all.
    if (!is_private) std::erase_if(*messages, [&](const ChatMessage& m) { return is_marked(*marks, m.id); });
    text = fmt::format("{}\n\nConversa até agora, da mais antiga para a mais nova:\n{}\n\n[Tarn] {}",
                       prompt::persona_lines(prompt::local_now(), settings->name, settings->team, {}),
                       prompt::history_lines(*messages, prompt::direct_chat_labels(settings->name)), note);
  }
  {
    std::lock_guard running(running_lock_);
    // From here `store_request` can tie a card to this reply. There is no question behind the
    // turn, so `turn` stays empty.
    running_[target.key] = RunningTurn{.turn = std::nullopt, .reply = reply_id, .active = true};
  }
  bot_activity::ActivityGuard activity(bot_activity::record_activity_run(
      target.folder, target.conversation, target.bot, reply_id, is_private, activity_hook_));
  TurnOutcome outcome;
  {
    bot_activity::CurrentRunScope current(activity.handle());
    // The empty message stands where a person's question would be; the note travels in `text`.
    outcome = call_engine(target, ChatMessage{}, text, is_private, sink);
  }
  ChatMessage reply = reply_message(reply_id, outcome);
  {
    std::lock_guard lock(conversation_lock_);
    std::optional<std::string> request;
    {
      std::lock_guard running(running_lock_);
      // Filled in by `store_request` while the engine ran. With a card "c1" already stored, the
      // reply is inserted before it, giving reply, then "c1"; without one it goes to the end.
      request = running_[target.key].request;
    }
    // A request written during this turn stays below the reply.
    auto stored = request ? conversation::store_message(target.folder, reply, *request, conversation::Side::Before)
                          : conversation::append_messages(target.folder, {reply});
    if (!stored) return std::unexpected(stored.error().message());
    std::lock_guard running(running_lock_);
    // Cleared under the same hold of the conversation lock that stored the reply. `store_request`
    // and `answer_request` look under that lock too, so they find the reply either running or
    // stored, with no gap between.
    running_[target.key].reply.reset();
  }
  activity.finish(outcome.stopped ? ActivityOutcome::Stopped
                  : outcome.ok    ? ActivityOutcome::Finished
                                  : ActivityOutcome::Failed);
  notify_turns(target.conversation);
  return reply;
}

// Adds a pending access card to the session's thread. An empty optional is no failure: it says
// that the same request is already waiting. Reading, comparing and appending happen under one hold
// of the conversation lock, so two equal requests can't both get through.
std::expected<std::optional<StoredRequest>, std::string> BotChat::store_request(std::string_view session,
                                                                                AccessRequest request,
                                                                                std::string text) {
  auto ref = bot_bridge::parse_bot_session_key(session);
  if (!ref) return std::unexpected(std::string("that is not a bot session"));
  auto bot_dir = existing_bot_dir(bots_folder_, ref->bot_id);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  const std::string owner = bot_bridge::owner_text(*ref);
  auto thread = chat_error_text(bot_thread::load_thread(*bot_dir, owner));
  if (!thread) return std::unexpected(std::move(thread.error()));
  auto target = resolve(ref->bot_id, *thread);
  if (!target) return std::unexpected(std::move(target.error()));

  std::lock_guard lock(conversation_lock_);
  auto messages = chat_error_text(conversation::read_all_messages(target->folder));
  if (!messages) return std::unexpected(std::move(messages.error()));
  const std::optional<std::string> live = running_reply(ref->bot_id, *thread);
  const bool waiting = std::ranges::any_of(*messages, [&](const ChatMessage& m) {
    if (!m.request || m.request->state != AccessState::Pending || !same_request(*m.request, request)) return false;
    // A pending card counts if the running reply will carry it or if it can be seen already. One
    // tied to a reply "r1" that was never stored, while "r2" is running, does neither, so it
    // doesn't block a new card.
    return (live && m.request->after_reply == live) || is_visible(*messages, *m.request);
  });
  if (waiting) return std::nullopt;
  // Only the thread's own direct turn places the card below its reply.
  request.after_reply = owner == *thread ? live : std::nullopt;
  request.state = AccessState::Pending;
  ChatMessage message{.id = new_message_id(),
                      .author = Author::Bot,
                      .text = std::move(text),
                      .at = tarn_core::unix_secs::now_secs(),
                      .speaker = ref->bot_id,
                      .request = std::move(request)};
  if (auto appended = conversation::append_messages(target->folder, {message}); !appended) {
    return std::unexpected(appended.error().message());
  }
  if (message.request->after_reply) {
    std::lock_guard running(running_lock_);
    auto found = running_.find(target->key);
    // Only the turn's first card is remembered. Later ones are appended after it, so placing the
    // reply before the first puts it above them all.
    if (found != running_.end() && found->second.reply == message.request->after_reply && !found->second.request) {
      found->second.request = message.id;
    }
  }
  return StoredRequest{std::move(message), *thread};
}

// An empty `apply` means denial, any other approval. The card is looked up and its new state
// written under one hold of the conversation lock, so a second answer finds it no longer pending.
std::expected<AccessAnswer, std::string> BotChat::answer_request(const std::string& bot, const std::string& thread,
                                                                 const std::string& message_id,
                                                                 const ApplyRequest& apply) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  std::lock_guard lock(conversation_lock_);
  auto messages = chat_error_text(conversation::read_all_messages(target->folder));
  if (!messages) return std::unexpected(std::move(messages.error()));
  const std::optional<std::string> live = running_reply(bot, thread);
  auto found = std::ranges::find(*messages, message_id, &ChatMessage::id);
  // The card's reply is still being written, so the person is told to wait instead of that no
  // request exists.
  if (live && found != messages->end() && found->request && found->request->after_reply == live) {
    return std::unexpected(std::string(kBotBusy));
  }
  // An unknown id, a message without a request, a card already answered and one whose reply never
  // landed all get the same refusal.
  if (found == messages->end() || !found->request || found->request->state != AccessState::Pending ||
      !is_visible(*messages, *found->request)) {
    return std::unexpected(std::string(kNoWaitingRequest));
  }
  AccessRequest& request = *found->request;
  AccessAnswer answer{.kind = request.kind};
  if (apply) {
    if (request.kind == RequestKind::GithubReview) {
      if (!request.github_review) return std::unexpected(std::string(kNoWaitingRequest));
      answer.review = request.github_review;
    }
    // A review is handed on only when `apply` lets it be published.
    auto applied = apply(request);
    // The state has not changed yet, so a failed `apply` leaves the card pending and it can be
    // answered again.
    if (!applied) return std::unexpected(std::move(applied.error()));
    answer.text = std::move(*applied);
  }
  request.state = apply ? AccessState::Approved : AccessState::Denied;
  // `request` refers into `messages`, so the list written back already carries the new state.
  if (auto replaced = conversation::replace_messages(target->folder, *messages); !replaced) {
    return std::unexpected(replaced.error().message());
  }
  return answer;
}

// Appends a finished text without running a turn. `ok` only picks the author, so a failure is
// stored as an error message in the conversation.
std::expected<ChatMessage, std::string> BotChat::append_reply_message(const std::string& bot, const std::string& thread,
                                                                      std::string text, bool ok) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  ChatMessage message{.id = new_message_id(),
                      .author = ok ? Author::Bot : Author::Error,
                      .text = std::move(text),
                      .at = tarn_core::unix_secs::now_secs()};
  std::lock_guard lock(conversation_lock_);
  if (auto appended = conversation::append_messages(target->folder, {message}); !appended) {
    return std::unexpected(appended.error().message());
  }
  return message;
}

}  // namespace tarn::bots
