// One channel turn and its stop: the person's message is stored, the router
// picks who answers, and each member answers in turn through its engine,
// possibly handing off to members its reply names. No lock of the service is
// held while an engine or the router runs.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/bot_chat_parts.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/chat/channel_routing.hpp"
#include "bots/chat/channel_rules.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/prompt/turn_prompt.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/channel.hpp"
#include "core/text_rules.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

// Phases in the order a turn announces them: routing once, answering before each member, idle at
// the end. A channel without readable members goes straight to idle, and a turn that ends in an
// error sends no idle.
constexpr std::string_view kRouting = "routing";
constexpr std::string_view kAnswering = "answering";
constexpr std::string_view kIdle = "idle";

// Leaves the speaker unset. A note without a speaker cannot be retried, so the caller adds one
// when the failure belongs to a member.
ChatMessage error_note(std::string text) {
  return ChatMessage{
      .id = new_message_id(), .author = Author::Error, .text = std::move(text), .at = tarn_core::unix_secs::now_secs()};
}

// The routing failure of a question keeps an id made from the question's, so
// Retry knows to ask who answers again.
std::string routing_failure_id(std::string_view question) { return std::string(question) + "-routing"; }

// The turn and its stop both build the key here. They must agree, or a stop would reach no
// session; for member ana in channel room it is "bot:ana:ch-room".
std::string member_session(const std::string& member, std::string_view channel_id) {
  return bot_bridge::fmt_bot_session_key(bot_bridge::BotSessionRef{member, std::string(channel_id), true});
}

// Puts together who the member is and who else is in the channel, then the conversation, then the
// request to answer as that member. The names include the member itself, each with its team when
// it has one.
std::string member_prompt(const BotDetail& member, const std::vector<BotDetail>& members,
                          const std::vector<ChatMessage>& history) {
  std::vector<std::string> names;
  for (const BotDetail& each : members) names.push_back(channel_chat::display_name(each));
  return fmt::format("{}\n\nConversa neste canal, da mais antiga para a mais nova:\n{}\n\nResponda à última mensagem, como {}.",
                     prompt::persona_lines(prompt::local_now(), member.name, member.team, names),
                     prompt::history_lines(history, channel_chat::channel_labels(members)), member.name);
}

// Streams a member's reply to the UI, and repeats a stop the engine may have
// missed while its turn was starting.
class MemberDeltas final : public DeltaSink {
 public:
  // Keeps references only, so it must not outlive the engine call it is made for; the author and
  // session strings live in the same round of the loop in answer.
  MemberDeltas(ChannelEvents& events, BotEngine& engine, const ChannelRun& run, const std::string& member,
               const std::string& session)
      : events_(events), engine_(engine), run_(run), member_(member), session_(session) {}
  void delta(std::string_view text) override {
    events_.reply_delta(member_, std::string(text));
    // stop_channel may have called the engine before the engine knew of the turn, and that call
    // then had no effect. Asking again after each piece ends such a turn at its first output.
    if (run_.stopped.load()) (void)engine_.stop(session_);
  }

 private:
  ChannelEvents& events_;
  BotEngine& engine_;
  const ChannelRun& run_;
  const std::string& member_;
  const std::string& session_;
};

}  // namespace

// Every way out of a turn clears its running entry and its busy mark.
class ChannelTurnRelease {
 public:
  ChannelTurnRelease(std::mutex& busy_mutex, std::map<std::string, std::vector<std::string>, std::less<>>& busy,
                     std::mutex& running_mutex,
                     std::map<std::string, std::shared_ptr<ChannelRun>, std::less<>>& running, std::string id)
      : busy_mutex_(busy_mutex), busy_(busy), running_mutex_(running_mutex), running_(running), id_(std::move(id)) {}
  // A copy would clear the entries a second time, perhaps when they already belong to the
  // channel's next turn.
  ChannelTurnRelease(const ChannelTurnRelease&) = delete;
  ChannelTurnRelease& operator=(const ChannelTurnRelease&) = delete;
  ~ChannelTurnRelease() {
    {
      std::lock_guard lock(running_mutex_);
      // The running entry has to go before the busy mark. The other way round, a new turn could
      // start in between and register its run, which this line would then erase. A turn that ended
      // before anyone answered has no entry here, and erasing it does nothing.
      running_.erase(id_);
    }
    // Taken after the other lock was given up, so the two are not held together and no lock order
    // is needed between them.
    std::lock_guard lock(busy_mutex_);
    busy_.erase(id_);
  }

 private:
  std::mutex& busy_mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>>& busy_;
  std::mutex& running_mutex_;
  std::map<std::string, std::shared_ptr<ChannelRun>, std::less<>>& running_;
  std::string id_;
};

// The one way a message of a turn is added: the question, replies and error notes all pass here.
// It is stored first and announced after, so the UI is not shown a message that could not be
// written.
std::expected<void, std::string> ChannelChatService::post_notice(const fs::path& folder, const ChatMessage& message,
                                                                 ChannelEvents& events) {
  {
    std::lock_guard lock(conversation_mutex_);
    if (auto appended = bot_conversation::append_messages(folder, {message}); !appended) {
      return std::unexpected(appended.error().message());
    }
  }
  // Called with the lock given up, so a slow listener does not keep other conversation access
  // waiting.
  events.message_added(message);
  return {};
}

// Claims the channel for one turn and gathers its readable members. The claim lasts as long as the
// returned Turn, so the caller must keep that alive until the last reply is stored.
std::expected<ChannelChatService::Turn, std::string> ChannelChatService::begin_turn(const std::string& id) {
  Turn turn;
  {
    std::lock_guard lock(busy_mutex_);
    auto found = channel::existing_channel_dir(channels_root_, id);
    if (!found) return std::unexpected(std::move(found.error()));
    // Checked and marked under one lock, so of two messages arriving together one gets the channel
    // and the other is refused.
    if (busy_.contains(id)) return std::unexpected(std::string(channel::kChannelAnswering));
    // Copies the member ids, and so must come before the channel is moved out of the lookup
    // result.
    busy_.emplace(id, found->settings.members);
    turn.channel = std::move(*found);
    // Made right after the mark, so each later return in the callers frees the channel.
    turn.release = std::make_unique<ChannelTurnRelease>(busy_mutex_, busy_, running_mutex_, running_, id);
  }
  // Reads the members after the lock is given up and keeps the channel's order. One whose bot
  // cannot be read is left out without an error, so the list may end up empty.
  for (const std::string& member : turn.channel.settings.members) {
    if (auto detail = channel_chat::member_detail(bots_root_, member)) turn.members.push_back(std::move(*detail));
  }
  return turn;
}

// Returns the ids of those who answer, in order. An empty list is a valid result, for example when
// a failure to decide was already stored as a note.
std::expected<std::vector<std::string>, std::string> ChannelChatService::route(const channel::ChannelDir& channel,
                                                                               const ChatMessage& question,
                                                                               const std::vector<ChatMessage>& history,
                                                                               const std::vector<BotDetail>& members,
                                                                               ChannelEvents& events) {
  // Announced before anything is decided, so it is seen even when a mention or a single member
  // makes asking the router needless.
  events.status(std::string(kRouting), std::nullopt, {});
  const channel_chat::RoutingTurn routing{bots_root_, channel.folder, channel.settings.name, question.text, history,
                                          members};
  return channel_chat::decide_responders(
      routing, *engine_, router_.get(), [&](const std::string& note, const std::optional<std::string>& engine_of) {
        // Called when nobody could be chosen. With no engine to blame, the note keeps a fresh id
        // and no speaker, and so cannot be retried.
        ChatMessage failure = error_note(note);
        // A failed engine's note is its member's, kept where Retry finds it.
        if (engine_of) {
          // The id ties the note to its question: for question "q1" it is "q1-routing", which
          // retry_failed compares to tell a failed decision from a failed answer.
          failure.id = routing_failure_id(question.id);
          failure.speaker = engine_of;
        }
        return post_notice(channel.folder, failure, events);
      });
}

// Takes a message through a whole turn and returns when the last member has answered. Errors cover
// a refused message, a busy or unknown channel and storage trouble; a member's engine failure is
// stored as a reply instead and the turn still succeeds.
std::expected<void, std::string> ChannelChatService::run_channel(std::string_view channel_id, std::string_view text,
                                                                 ChannelEvents& events) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(text);
  const std::size_t length = tarn_core::text::char_count(trimmed);
  // The length is taken after trimming, so spaces around a message do not count and a message of
  // spaces alone is refused. This comes before the channel is claimed.
  if (length == 0 || length > kMessageLimit) return std::unexpected(std::string(kMessageLength));

  const std::string id(channel_id);
  // Holds the busy mark until this method returns, so it must stay in scope while answer runs. The
  // references below point into it.
  auto turn = begin_turn(id);
  if (!turn) return std::unexpected(std::move(turn.error()));
  const channel::ChannelDir& channel = turn->channel;
  const fs::path& folder = channel.folder;
  const std::vector<BotDetail>& members = turn->members;

  std::vector<ChatMessage> history;
  {
    std::lock_guard lock(conversation_mutex_);
    auto stored = bot_conversation::read_all_messages(folder);
    // Leaves before the question is written, so an unreadable conversation gets no new message and
    // no event.
    if (!stored) return std::unexpected(stored.error().message());
    history = std::move(*stored);
  }
  const ChatMessage question{.id = new_message_id(),
                             .author = Author::User,
                             .text = std::string(trimmed),
                             .at = tarn_core::unix_secs::now_secs()};
  if (auto posted = post_notice(folder, question, events); !posted) return posted;
  // The history was read before the question was stored, so it is added by hand. Router and
  // members then see it as the last entry.
  history.push_back(question);

  if (members.empty()) {
    events.status(std::string(kIdle), std::nullopt, {});
    return {};
  }
  auto chosen = route(channel, question, history, members, events);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // Called even when nobody was chosen, since answer sends the closing idle.
  return answer(id, folder, members, std::move(history), *chosen, events);
}

// Takes a stored failure out of the conversation and asks again from the point where it happened.
// It is refused when the id is unknown, the message is not an error, the error names no member, or
// no question stands before it.
std::expected<void, std::string> ChannelChatService::retry_failed(std::string_view channel_id,
                                                                  std::string_view message_id, ChannelEvents& events) {
  const std::string id(channel_id);
  auto turn = begin_turn(id);
  if (!turn) return std::unexpected(std::move(turn.error()));
  const channel::ChannelDir& channel = turn->channel;
  const fs::path& folder = channel.folder;
  const std::vector<BotDetail>& members = turn->members;

  std::vector<ChatMessage> history;
  ChatMessage failed;
  ChatMessage question;
  {
    // One lock covers reading, searching and writing back, so a message stored by someone else
    // meanwhile is not overwritten by the older list.
    std::lock_guard lock(conversation_mutex_);
    auto stored = bot_conversation::read_all_messages(folder);
    if (!stored) return std::unexpected(stored.error().message());
    const auto at = std::ranges::find(*stored, message_id, &ChatMessage::id);
    // Only a member's failed answer is asked for again: it names the member.
    if (at == stored->end() || at->author != Author::Error || !at->speaker) {
      return std::unexpected(std::string(kNothingToRetry));
    }
    // Walks backwards from the entry just before the failure to the nearest question. With a
    // question, Ana's reply and Bruno's error, it starts at Ana's reply and stops at the question.
    const auto asked = std::find_if(std::make_reverse_iterator(at), stored->rend(),
                                    [](const ChatMessage& m) { return m.author == Author::User; });
    if (asked == stored->rend()) return std::unexpected(std::string(kNothingToRetry));
    // Both messages are copied here because erasing from the vector invalidates the iterators to
    // them.
    failed = *at;
    question = *asked;
    // Ends just before the failure, so the member sees what it would have seen then. Later
    // messages stay stored but are not part of this prompt, and the new reply is appended after
    // them.
    history.assign(stored->begin(), at);
    stored->erase(at);
    if (auto replaced = bot_conversation::replace_messages(folder, *stored); !replaced) {
      return std::unexpected(replaced.error().message());
    }
  }
  // Just the failed member is asked, not the others chosen with it, whose answers are already
  // stored.
  std::vector<std::string> chosen{*failed.speaker};
  // Here the speaker is the member whose engine failed to decide, not one chosen to answer, so the
  // choice is made afresh.
  if (failed.id == routing_failure_id(question.id)) {
    auto routed = route(channel, question, history, members, events);
    if (!routed) return std::unexpected(std::move(routed.error()));
    chosen = std::move(*routed);
  }
  return answer(id, folder, members, std::move(history), chosen, events);
}

// Works through a queue that grows while it runs: each finished reply may add the members it
// names. Members answer one after another, so each prompt contains the replies before it.
std::expected<void, std::string> ChannelChatService::answer(const std::string& id, const fs::path& folder,
                                                            const std::vector<BotDetail>& members,
                                                            std::vector<ChatMessage> history,
                                                            const std::vector<std::string>& chosen,
                                                            ChannelEvents& events) {
  // Shared with stop_channel, which may still hold it after this turn has ended and its map entry
  // is gone.
  auto run = std::make_shared<ChannelRun>();
  {
    std::lock_guard lock(running_mutex_);
    // From here on a stop can find the turn. During routing there is no entry yet, so stop_channel
    // returns false and the turn goes on.
    running_[id] = run;
  }

  const std::string conversation = bot_bridge::fmt_conversation_key(bot_bridge::ConversationKey{"", id, true});
  std::deque<std::string> queue(chosen.begin(), chosen.end());
  // Counted over the whole turn, not per reply, so two members naming each other cannot go on
  // forever.
  std::size_t handed_off = 0;
  bool noticed = false;
  while (!queue.empty()) {
    const std::string author = std::move(queue.front());
    queue.pop_front();
    if (run->stopped.load()) break;
    const auto member = std::ranges::find(members, author, &BotDetail::id);
    // Skips an id outside the readable members. A retry for a bot that has left the channel gets
    // here too and ends with idle and no reply.
    if (member == members.end()) continue;
    // A member whose folder went while the turn ran is left out; its engine
    // would otherwise answer as a bot nobody made.
    if (!existing_bot_dir(bots_root_, author)) continue;

    // Lists those still waiting behind this member; its own id has already left the queue.
    events.status(std::string(kAnswering), author, std::vector<std::string>(queue.begin(), queue.end()));
    const std::string turn_text = member_prompt(*member, members, history);
    {
      // Checked with `answering` set, so a stop either sees this member or stops it here.
      std::lock_guard lock(run->mutex);
      if (run->stopped.load()) break;
      run->answering = author;
    }
    // Made before the engine runs, so the activity recorded during the turn and the reply stored
    // after it share one id.
    const std::string reply_id = new_message_id();
    const std::string session = member_session(author, id);
    bot_activity::ActivityGuard activity(
        bot_activity::record_activity_run(folder, conversation, author, reply_id, false, activity_notifier_));
    TurnOutcome outcome;
    {
      bot_activity::CurrentRunScope current(activity.handle());
      MemberDeltas deltas(events, *engine_, *run, author, session);
      auto answered = engine_->run_turn(session, turn_text, deltas);
      // An engine error becomes an outcome that is not ok, with the error as its text. It is then
      // stored like a reply and the next member still gets its turn.
      outcome = answered ? std::move(*answered) : TurnOutcome{std::move(answered.error()), false, false};
    }
    {
      std::lock_guard lock(run->mutex);
      // Cleared as soon as the engine returns, so a stop arriving while the reply is stored does
      // not reach for a finished session.
      run->answering.reset();
    }

    ChatMessage reply = reply_message(reply_id, outcome);
    // Set on failures as well, which is what lets retry_failed know whom to ask again.
    reply.speaker = author;

    std::optional<std::string> notice;
    // A failed or stopped reply hands off to nobody, even if its text names members.
    if (outcome.ok && !outcome.stopped) {
      std::vector<std::string> left_out;
      for (const std::string& named : channel_chat::mentioned_members(outcome.text, members)) {
        // Skips the author and those already waiting, without using up the limit. One who has
        // answered and left the queue may be added again, so Ana and Bruno can take several turns.
        if (named == author || std::ranges::find(queue, named) != queue.end()) continue;
        // With a limit of five, a first reply naming seven members queues five of them in the
        // members' order and leaves two for the notice.
        if (handed_off < channel_chat::kHandoffLimit) {
          queue.push_back(named);
          ++handed_off;
        } else {
          left_out.push_back(channel_chat::display_name(*std::ranges::find(members, named, &BotDetail::id)));
        }
      }
      // At most one notice per turn. Members left out by later replies are not asked and not
      // mentioned again.
      if (!left_out.empty() && !noticed) {
        notice = channel_chat::handoff_notice(left_out);
        noticed = true;
      }
    }

    if (auto posted = post_notice(folder, reply, events); !posted) return posted;
    // Stopped is tested first because a stopped outcome can be ok too and would otherwise be
    // recorded as finished.
    activity.finish(outcome.stopped ? ActivityOutcome::Stopped
                    : outcome.ok    ? ActivityOutcome::Finished
                                    : ActivityOutcome::Failed);
    // Added after it was stored, so the following members see it. The limit notice below is stored
    // but does not enter this history.
    history.push_back(std::move(reply));
    if (notice) {
      // Posted after the reply that caused it, so the stored conversation reads in that order.
      if (auto posted = post_notice(folder, error_note(std::move(*notice)), events); !posted) return posted;
    }
    if (outcome.stopped) break;
  }

  events.status(std::string(kIdle), std::nullopt, {});
  return {};
}


// Returns whether a turn was found, not whether an engine was really stopped: between two members
// it returns true, and the flag keeps the next one from starting.
bool ChannelChatService::stop_channel(std::string_view channel_id) {
  std::shared_ptr<ChannelRun> run;
  {
    std::lock_guard lock(running_mutex_);
    const auto found = running_.find(channel_id);
    if (found == running_.end()) return false;
    run = found->second;
  }
  // Must come before answering is read. The turn sets answering and checks this flag under the
  // same mutex, so either the member is seen here or the turn sees the flag.
  run->stopped.store(true);
  std::optional<std::string> answering;
  {
    std::lock_guard lock(run->mutex);
    answering = run->answering;
  }
  // Called with both locks given up, since an engine's stop may take time. What it returns is
  // ignored, because MemberDeltas repeats the stop if it came too early.
  if (answering) (void)engine_->stop(member_session(*answering, channel_id));
  return true;
}

}  // namespace tarn::bots
