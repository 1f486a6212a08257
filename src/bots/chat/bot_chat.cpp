/*
 * Runs each bot thread's questions one at a time from a queue kept in the thread's folder. submit,
 * retry and run_queue mark a free thread busy, settle what a lost run left behind, and work the
 * queue on the calling thread: run_turns picks a record, run_one carries it out, call_engine asks
 * the engine. On a busy thread, a message is just queued for the worker already there. busy_lock_
 * guards who owns a thread, conversation_lock_ changes to its files, and running_lock_ the live
 * flags; where they nest, they are taken in that order.
 */
#include "bots/chat/bot_chat.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ranges>

#include "bots/chat/bot_chat_parts.hpp"
#include "bots/chat/thread_title.hpp"
#include "bots/chat/turns_file.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_thread.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace conversation = bot_conversation;

constexpr std::string_view kChatLogTarget = "tarn_ide_lib::bots::bot_chat";
// Replaces an empty question in the prompt when there is an image; the stored message keeps its
// empty text.
constexpr std::string_view kImageOnlyQuestion = "Veja a imagem anexada pela pessoa.";

enum class TurnStatus { New, Answered, Queued, Running, Interrupted };

// `reply` is filled for Answered alone, and settled_turn_answer dereferences it on that basis.
struct FoundTurn {
  TurnStatus status = TurnStatus::New;
  std::optional<ChatMessage> reply;
};

bool holds_message(const std::vector<ChatMessage>& messages, std::string_view id) {
  return std::ranges::any_of(messages, [&](const ChatMessage& m) { return m.id == id; });
}

// Where a message stands: its reply stored, its record's state, or a stored
// question with neither (a turn whose run was lost).
std::expected<FoundTurn, std::string> turn_status(const fs::path& folder, const std::string& turn) {
  auto messages = chat_error_text(conversation::read_all_messages(folder));
  if (!messages) return std::unexpected(std::move(messages.error()));
  const std::string reply = reply_id_of(turn);
  // The reply is looked for before the record, because run_one stores the reply first and removes
  // the record afterwards. If a run is lost between the two, both exist and the turn counts as
  // answered.
  for (ChatMessage& message : *messages) {
    if (message.id == reply) return FoundTurn{TurnStatus::Answered, std::move(message)};
  }
  auto turns = read_turns(folder);
  if (!turns) return std::unexpected(std::move(turns.error()));
  for (const TurnRecord& record : *turns) {
    if (record.question.id != turn) continue;
    switch (record.state) {
      case TurnState::Queued:
        return FoundTurn{TurnStatus::Queued, {}};
      case TurnState::Running:
        return FoundTurn{TurnStatus::Running, {}};
      case TurnState::Interrupted:
        return FoundTurn{TurnStatus::Interrupted, {}};
    }
  }
  if (holds_message(*messages, turn)) return FoundTurn{TurnStatus::Interrupted, {}};
  return FoundTurn{};
}

// An error reply is still an answer: the turn counts as Answered, with the first field false.
BotReply bot_reply_of(const ChatMessage& reply) { return BotReply{reply.author != Author::Error, reply.text}; }

// The refusal for a message that cannot be queued again; none for a new or queued one.
std::optional<std::expected<Submitted, std::string>> settled_turn_answer(const FoundTurn& found) {
  switch (found.status) {
    case TurnStatus::Answered:
      return Submitted{Answered{bot_reply_of(*found.reply)}};
    case TurnStatus::Running:
      return std::unexpected(std::string(kBotBusy));
    case TurnStatus::Interrupted:
      return std::unexpected(std::string(kTurnInterrupted));
    // Both let the caller go on. A New message still has to be queued, while a Queued one has its
    // record already, so sending the same id twice does not add it twice.
    case TurnStatus::New:
    case TurnStatus::Queued:
      return std::nullopt;
  }
  return std::nullopt;
}

// An image that cannot be parsed gives the same result as no image. call_engine tells the two
// apart by testing question.image first.
std::optional<ChatImage> question_image(const ChatMessage& message) {
  if (!message.image) return std::nullopt;
  auto image = tarn_core::json::from_value<ChatImage>(*message.image);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace


// For bot "b1" and thread "t1" this is "bot:b1:t1", the name given to the engine and the hooks.
// The maps and the busy set use the shorter "b1:t1" of chat_thread_key instead, so the two must
// not be mixed up.
std::string conversation_key(std::string_view bot, std::string_view thread) {
  return fmt::format("bot:{}:{}", bot, thread);
}

std::string chat_thread_key(std::string_view bot, std::string_view thread) { return fmt::format("{}:{}", bot, thread); }

std::string new_message_id() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// Hands each piece on, then repeats a stop the engine may have missed while it started.
class BotChat::StopAwareSink final : public DeltaSink {
 public:
  // Keeps references to the target and the inner sink, so both must outlive it; call_engine holds
  // it as a local for the length of one engine call.
  StopAwareSink(BotChat& chat, const Target& target, DeltaSink& inner) : chat_(chat), target_(target), inner_(inner) {}
  void delta(std::string_view text) override {
    inner_.delta(text);
    bool stop = false;
    {
      // The lock covers the lookup alone and is released before the engine is called. While the
      // request stands, the stop is repeated after every piece, until call_engine clears the
      // flags.
      std::lock_guard lock(chat_.running_lock_);
      auto found = chat_.running_.find(target_.key);
      stop = found != chat_.running_.end() && found->second.stop_requested;
    }
    if (stop) (void)chat_.engine_->stop(target_.conversation);
  }

 private:
  BotChat& chat_;
  const Target& target_;
  DeltaSink& inner_;
};

BotChat::BotChat(fs::path bots_folder, std::shared_ptr<BotEngine> engine, std::shared_ptr<TurnPrompt> prompt)
    : bots_folder_(std::move(bots_folder)), engine_(std::move(engine)), prompt_(std::move(prompt)) {}

// A delivery still running finishes its turn, but no queued turn starts after
// it; `threads_`, the first member to go, waits for it.
BotChat::~BotChat() { ending_ = true; }

// Succeeds when both the bot's and the thread's folders exist. submit, retry and run_queue call it
// with busy_lock_ held, so delete_thread cannot remove the folder between this check and
// begin_run.
std::expected<BotChat::Target, std::string> BotChat::resolve(const std::string& bot, const std::string& thread) const {
  auto bot_dir = existing_bot_dir(bots_folder_, bot);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  auto folder = chat_error_text(bot_thread::existing_thread_dir(*bot_dir, thread));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return Target{bot,
                thread,
                chat_thread_key(bot, thread),
                conversation_key(bot, thread),
                std::move(*bot_dir),
                std::move(*folder)};
}

// Callers release the busy and conversation locks first, so a hook may call back into methods such
// as turns() that take them.
void BotChat::notify_turns(const std::string& conversation) const {
  if (turns_hook_) turns_hook_(conversation);
}

std::expected<Submitted, std::string> BotChat::submit(const std::string& bot, const std::string& thread,
                                                      const std::string& turn, std::string_view text,
                                                      const std::optional<AcceptedImage>& image, bool queueing,
                                                      DeltaSink& sink) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(text);
  // Counts characters after trimming, not bytes. A message of nothing but spaces has length 0 and
  // passes only with an image.
  const std::size_t length = tarn_core::text::char_count(trimmed);
  if ((length == 0 && !image) || length > kMessageLimit) return std::unexpected(std::string(kMessageLength));

  // Declared before the lock, so it is destroyed after the lock is released. end_run takes
  // busy_lock_ itself and must not be reached while this thread still holds it.
  std::optional<TurnGuard> guard;
  std::unique_lock busy(busy_lock_);
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  ChatMessage message{
      .id = turn, .author = Author::User, .text = std::string(trimmed), .at = tarn_core::unix_secs::now_secs()};

  // No message can be stranded here. A worker gives up its thread in run_turns only while holding
  // busy_lock_ and after finding nothing queued. As long as the key is present under this lock,
  // the worker will look at the queue again and find what is added now, unless the program is
  // ending or the run fails, and then the record waits on disk.
  if (busy_.contains(target->key)) {
    std::unique_lock lock(conversation_lock_);
    auto found = turn_status(target->folder, turn);
    if (!found) return std::unexpected(std::move(found.error()));
    if (auto answer = settled_turn_answer(*found)) return std::move(*answer);
    if (found->status == TurnStatus::New) {
      // Callers that do not want to wait are refused here, but only for a new message; one already
      // queued is still reported as Queued.
      if (!queueing) return std::unexpected(std::string(kBotBusy));
      if (auto queued = queue_message(*target, std::move(message), image); !queued) {
        return std::unexpected(std::move(queued.error()));
      }
    }
    lock.unlock();
    busy.unlock();
    if (found->status == TurnStatus::New) notify_turns(target->conversation);
    return Submitted{Queued{}};
  }

  {
    std::lock_guard lock(conversation_lock_);
    // Nobody owns the thread at this point, so a Running record can only come from a lost run.
    // Settling has to come before turn_status, which would otherwise report that record as running
    // and answer kBotBusy with no run in progress.
    if (auto settled = settle_thread(target->folder); !settled) return std::unexpected(std::move(settled.error()));
    auto found = turn_status(target->folder, turn);
    if (!found) return std::unexpected(std::move(found.error()));
    if (auto answer = settled_turn_answer(*found)) return std::move(*answer);
    if (found->status == TurnStatus::New) {
      if (auto queued = queue_message(*target, std::move(message), image); !queued) {
        return std::unexpected(std::move(queued.error()));
      }
    }
    begin_run(target->key);
    guard.emplace(*this, target->key);
  }
  busy.unlock();
  notify_turns(target->conversation);
  // The call returns once the queue is empty, not once this turn is done: records queued earlier
  // run first, and those added meanwhile run on this thread too.
  return run_and_report(*target, turn, sink, *guard);
}

// Needs conversation_lock_ held, since it reads and rewrites the turns file. The image is saved
// first, then the marks are planned, and the record is written last, so a record in the queue has
// both in place; a failure on the way deletes the saved image.
std::expected<void, std::string> BotChat::queue_message(const Target& target, ChatMessage message,
                                                        const std::optional<AcceptedImage>& image) {
  {
    auto turns = read_turns(target.folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    // Only waiting records count towards the limit. Running and interrupted ones stay in the same
    // file without using up a place.
    if (std::ranges::count(*turns, TurnState::Queued, &TurnRecord::state) >=
        static_cast<std::ptrdiff_t>(kMaxQueuedMessages)) {
      return std::unexpected(std::string(kQueueFull));
    }
  }
  std::optional<ChatImage> stored;
  if (image) {
    auto settings = read_bot_json(target.bot_dir);
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->provider != "claude" && settings->provider != "chatgpt") {
      return std::unexpected(std::string(kUnknownProvider));
    }
    // The image is saved for the provider set at this moment, and call_engine later hands the
    // engine the provider stored with the image, not the one then in the settings.
    auto saved = save_image(target.folder, *image, settings->provider);
    if (!saved) return std::unexpected(std::move(saved.error()));
    stored = std::move(*saved);
    message.image = tarn_core::json::to_value(*stored);
  }
  const auto forget_image = [&] {
    if (stored) delete_image(target.folder, stored->id);
  };
  if (auto planned = prompt_->plan_submission(target.folder, message.id, engine_->supports_private(target.bot));
      !planned) {
    forget_image();
    return std::unexpected(std::move(planned.error()));
  }
  auto turns = read_turns(target.folder);
  if (!turns) {
    forget_image();
    return std::unexpected(std::move(turns.error()));
  }
  turns->push_back(TurnRecord{std::move(message), TurnState::Queued});
  if (auto written = write_turns(target.folder, *turns); !written) {
    forget_image();
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

// The caller holds busy_lock_. The fresh RunningTurn makes sure that no stop request from an
// earlier run carries over.
void BotChat::begin_run(const std::string& key) {
  busy_.insert(key);
  std::lock_guard lock(running_lock_);
  running_[key] = RunningTurn{};
}

// Unlike begin_run, this takes busy_lock_ itself, so it must be called without it.
void BotChat::end_run(const std::string& key) {
  std::lock_guard busy(busy_lock_);
  busy_.erase(key);
  std::lock_guard lock(running_lock_);
  running_.erase(key);
}

std::expected<Submitted, std::string> BotChat::run_and_report(const Target& target, const std::string& turn,
                                                              DeltaSink& sink, TurnGuard& guard) {
  auto ran = run_turns(target, sink, guard);
  // Looked up again because run_turns frees the thread before it returns, and delete_thread may
  // have removed the folder since. If the run failed as well, its own error is the one reported.
  auto folder = chat_error_text(bot_thread::existing_thread_dir(target.bot_dir, target.thread));
  if (!folder) return std::unexpected(ran ? std::move(folder.error()) : std::move(ran.error()));
  auto found = turn_status(*folder, turn);
  // Checked before the run's error: this turn may have been answered and a later one in the same
  // queue have failed, and that failure does not concern this caller.
  if (found && found->status == TurnStatus::Answered) return Submitted{Answered{bot_reply_of(*found->reply)}};
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (found && found->status == TurnStatus::Interrupted) return std::unexpected(std::string(kTurnInterrupted));
  if (!found) return std::unexpected(std::move(found.error()));
  // Reached when the turn was cancelled while it waited, or is still queued because the program is
  // ending.
  return std::unexpected(std::string(kTurnNotQueued));
}

std::expected<void, std::string> BotChat::run_turns(const Target& target, DeltaSink& sink, TurnGuard& guard) {
  // Read once for the whole run, so settings changed while the queue is worked apply from the next
  // run on.
  auto settings = read_bot_json(target.bot_dir);
  if (!settings) return std::unexpected(std::move(settings.error()));
  for (;;) {
    // Both locks are held from reading the queue until the thread is freed or the record is marked
    // Running. submit therefore sees either a busy thread whose queue will be read again or a free
    // one it can take, and cancel_queued either gets the record first or finds it no longer
    // queued.
    std::unique_lock busy(busy_lock_);
    std::unique_lock lock(conversation_lock_);
    auto turns = read_turns(target.folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    // Picks the first waiting record in file order. New ones are appended, so that is the oldest,
    // except that an interrupted turn queued again keeps its earlier place.
    auto next = std::ranges::find(*turns, TurnState::Queued, &TurnRecord::state);
    // Once Tarn is ending, what waits stays queued for the next start.
    if (next == turns->end() || ending_) {
      busy_.erase(target.key);
      {
        std::lock_guard running(running_lock_);
        running_.erase(target.key);
      }
      // Once the locks go, another call may take this thread under the same key. The guard is
      // marked done while they are still held, so that it does not end a run that is not its own.
      guard.done.store(true);
      return {};
    }
    next->state = TurnState::Running;
    TurnRecord record = *next;
    if (auto discarded = conversation::discard_orphan_requests(target.folder); !discarded) {
      return std::unexpected(discarded.error().message());
    }
    auto messages = chat_error_text(conversation::read_all_messages(target.folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    std::vector<ChatMessage> history = std::move(*messages);
    const auto stored = std::ranges::find(history, record.question.id, &ChatMessage::id);
    // The history ends just before the question. With q1, a1, q2, q3, a3 stored and q2 retried, it
    // is q1, a1. A new question is not stored yet, so nothing is found and the full history stays.
    history.erase(stored, history.end());
    // The Running record is written before the question joins the conversation. If the run is lost
    // in between, settle_thread finds the record and adds the question from it; in the other order
    // the record would still say Queued.
    if (auto written = write_turns(target.folder, *turns); !written) return std::unexpected(written.error());
    if (auto appended = conversation::append_messages(target.folder, {record.question}); !appended) {
      return std::unexpected(appended.error().message());
    }
    // An empty history means this is the thread's first question, or a retry of it. An image
    // without text lends its name to the title.
    if (history.empty()) {
      const auto image = question_image(record.question);
      title_first_turn(target.folder, record.question.text.empty() && image ? image->name : record.question.text);
    }
    {
      // From here stop and running_reply see this turn; until `active` is set, both answer as if
      // nothing ran.
      std::lock_guard running(running_lock_);
      RunningTurn& now = running_[target.key];
      now.turn = record.question.id;
      now.reply = reply_id_of(record.question.id);
      now.active = true;
    }
    // run_one takes conversation_lock_ itself and the engine may need long, so both locks are
    // released first. That is also what lets submit queue more messages during the turn.
    lock.unlock();
    busy.unlock();
    notify_turns(target.conversation);
    // An error here means the turn could not be prepared or recorded, and it ends the run with the
    // thread still marked busy, which is left to the guard. A failed engine call does not come
    // this way: it is stored as the turn's reply and the loop goes on.
    if (auto answered = run_one(target, *settings, std::move(record), std::move(history), sink); !answered) {
      return answered;
    }
  }
}

// How every turn that took a free thread ends: what was queued meanwhile runs
// on the same worker, and the thread is free once nothing waits.
void BotChat::run_queued(const Target& target, DeltaSink& sink, TurnGuard& guard) {
  if (auto queued = run_turns(target, sink, guard); !queued) {
    tarn_core::log::error(kChatLogTarget, "could not run the queue of {}: {}", target.bot, queued.error());
  }
}

// Carries one turn from its Running record to its stored result. Failures to build the text or to
// reach an answer become the reply, while failures with the marks or the thread's files are
// returned.
std::expected<void, std::string> BotChat::run_one(const Target& target, const BotSettings& settings, TurnRecord record,
                                                  std::vector<ChatMessage> history, DeltaSink& sink) {
  const ChatMessage& question = record.question;
  const std::string reply_id = reply_id_of(question.id);
  const bool engine_private = engine_->supports_private(target.bot);
  std::expected<TurnPrivacy, std::string> privacy;
  {
    // Changes to the marks are made under the same lock as the files, here and in the queueing,
    // ending and cancelling of turns.
    std::lock_guard lock(conversation_lock_);
    privacy = prompt_->start_turn(target.folder, question.id, reply_id, engine_private);
  }
  if (!privacy) return std::unexpected(std::move(privacy.error()));
  if (!privacy->is_private) {
    // A turn that is not private must not see marked messages. With q1, a1, q2, a2 stored and q1,
    // a1 marked, its prompt holds q2, a2; a private turn gets all four.
    std::erase_if(history, [&](const ChatMessage& m) {
      return std::ranges::find(privacy->marked, m.id) != privacy->marked.end();
    });
  }
  const std::string_view asked =
      question.text.empty() && question.image ? kImageOnlyQuestion : std::string_view(question.text);
  auto text = prompt_->turn_text(TurnTextInput{target.bot_dir, settings, history, asked});

  // Opened before the text's result is tested, so a turn that fails for want of a prompt is
  // recorded as Failed like other failures.
  bot_activity::ActivityGuard activity(bot_activity::record_activity_run(
      target.folder, target.conversation, target.bot, reply_id, privacy->is_private, activity_hook_));
  TurnOutcome outcome;
  if (!text) {
    outcome = TurnOutcome{std::move(text.error()), false, false};
  } else {
    bot_activity::CurrentRunScope current(activity.handle());
    outcome = call_engine(target, question, *text, privacy->is_private, sink);
  }

  if (outcome.interrupted) {
    // Kept as a crash leaves it: the question stays, interrupted, for the person to retry.
    {
      std::lock_guard lock(conversation_lock_);
      // Read afresh, because messages may have been queued or cancelled while the engine worked;
      // writing back an older list would undo that.
      auto turns = read_turns(target.folder);
      if (!turns) return std::unexpected(std::move(turns.error()));
      for (TurnRecord& kept : *turns) {
        if (kept.question.id == question.id) kept.state = TurnState::Interrupted;
      }
      if (auto written = write_turns(target.folder, *turns); !written) return written;
    }
    {
      std::lock_guard running(running_lock_);
      running_[target.key].reply.reset();
    }
    activity.finish(ActivityOutcome::Interrupted);
    notify_turns(target.conversation);
    // An interrupted turn does not end the run: success is returned and run_turns goes on to the
    // next queued record.
    return {};
  }
  ChatMessage reply = reply_message(reply_id, outcome);
  {
    std::lock_guard lock(conversation_lock_);
    // Placed directly after its question, not at the end, because a retried question may have
    // later messages behind it. The reply is stored before the record is removed: if the run is
    // lost in between, settle_thread sees the reply and drops the record, whereas the other order
    // could lose the turn's state.
    if (auto stored = conversation::store_message(target.folder, reply, question.id, conversation::Side::After);
        !stored) {
      return std::unexpected(stored.error().message());
    }
    auto turns = read_turns(target.folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    std::erase_if(*turns, [&](const TurnRecord& r) { return r.question.id == question.id; });
    if (auto written = write_turns(target.folder, *turns); !written) return written;
    if (auto ended = prompt_->end_turn(target.folder, question.id); !ended) return ended;
  }
  {
    std::lock_guard running(running_lock_);
    running_[target.key].reply.reset();
  }
  // `stopped` is tested first because a stopped turn can also be ok, as in the outcome call_engine
  // returns when the stop came before the engine started.
  activity.finish(outcome.stopped ? ActivityOutcome::Stopped
                  : outcome.ok    ? ActivityOutcome::Finished
                                  : ActivityOutcome::Failed);
  notify_turns(target.conversation);
  return {};
}

TurnOutcome BotChat::call_engine(const Target& target, const ChatMessage& question, const std::string& text,
                                 bool is_private, DeltaSink& sink) {
  // Clears the request along with the turn. The map entry lives for the whole run, so a stop left
  // set would end the next queued turn as well.
  const auto settle_flags = [&] {
    std::lock_guard lock(running_lock_);
    RunningTurn& now = running_[target.key];
    now.active = false;
    now.stop_requested = false;
    now.engine_attached = false;
  };
  std::optional<TurnImage> image;
  if (question.image) {
    auto record = question_image(question);
    auto loaded = record && record->provider ? load_chat_image(target.folder, record->id)
                                             : std::expected<tarn_core::files::FileImage, std::string>();
    // An unreadable image record, one without a provider and a file that cannot be loaded all end
    // in the same message. The turn fails rather than being asked without its image.
    if (!record || !record->provider || !loaded) {
      settle_flags();
      return TurnOutcome{std::string(kImageGone), false, false};
    }
    image = TurnImage{std::move(loaded->data), *record->provider};
  }
  {
    // Testing for a stop and setting engine_attached happen under one lock, which leaves no gap. A
    // stop that came earlier is seen here and the engine is not called; one that comes later finds
    // engine_attached set and calls the engine's stop itself.
    std::lock_guard lock(running_lock_);
    RunningTurn& now = running_[target.key];
    if (now.stop_requested) {
      now.active = now.stop_requested = now.engine_attached = false;
      return TurnOutcome{"", true, true};
    }
    now.engine_attached = true;
  }
  StopAwareSink wrapped(*this, target, sink);
  auto result = image ? engine_->run_turn_with_image(target.conversation, text, is_private, image, wrapped)
                      : engine_->run_private_turn(target.conversation, text, is_private, wrapped);
  settle_flags();
  // The engine's error text becomes the outcome's text with ok false, so run_one stores it as the
  // reply.
  if (!result) return TurnOutcome{std::move(result.error()), false, false};
  return std::move(*result);
}

// Repairs what a lost run left. The caller must hold conversation_lock_ and know that no run owns
// the thread, because a live turn's Running record looks the same as an abandoned one.
std::expected<void, std::string> BotChat::settle_thread(const fs::path& folder) {
  if (auto discarded = conversation::discard_orphan_requests(folder); !discarded) {
    return std::unexpected(discarded.error().message());
  }
  auto turns = read_turns(folder);
  if (!turns) return std::unexpected(std::move(turns.error()));
  if (std::ranges::none_of(*turns, [](const TurnRecord& r) { return r.state == TurnState::Running; })) return {};
  auto messages = chat_error_text(conversation::read_all_messages(folder));
  if (!messages) return std::unexpected(std::move(messages.error()));
  std::vector<TurnRecord> kept;
  for (TurnRecord& record : *turns) {
    if (record.state == TurnState::Running) {
      // A Running record whose reply is stored was finished and is dropped. Without a reply it
      // becomes Interrupted, and its question is added to the conversation if the run was lost
      // before storing it. Queued and Interrupted records pass through unchanged.
      if (holds_message(*messages, reply_id_of(record.question.id))) continue;
      record.state = TurnState::Interrupted;
      if (!holds_message(*messages, record.question.id)) messages->push_back(record.question);
    }
    kept.push_back(std::move(record));
  }
  // Messages are written before records. If the second write fails, the records still say Running
  // and the next call repeats the work; the question is by then stored and is not added twice.
  if (auto replaced = conversation::replace_messages(folder, *messages); !replaced) {
    return std::unexpected(replaced.error().message());
  }
  return write_turns(folder, kept);
}

std::expected<Submitted, std::string> BotChat::retry(const std::string& bot, const std::string& thread,
                                                     const std::string& turn, DeltaSink& sink) {
  // Puts the turn back in the queue, with conversation_lock_ held by the caller. An interrupted
  // record just changes state; a turn that ended in an error has no record left, so one is made
  // again from the stored question.
  const auto requeue = [&](const fs::path& folder) -> std::expected<void, std::string> {
    auto turns = read_turns(folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    auto record = std::ranges::find_if(
        *turns, [&](const TurnRecord& r) { return r.question.id == turn && r.state == TurnState::Interrupted; });
    if (record != turns->end()) {
      record->state = TurnState::Queued;
      return write_turns(folder, *turns);
    }
    // A turn the engine failed is answered by its error; retrying it takes the
    // error out and asks again, with the question where it stands.
    if (std::ranges::any_of(*turns, [&](const TurnRecord& r) { return r.question.id == turn; })) {
      // A record that exists but is not interrupted is waiting or running already, so there is
      // nothing to retry.
      return std::unexpected(std::string(kTurnNotInterrupted));
    }
    auto messages = chat_error_text(conversation::read_all_messages(folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    const auto question = std::ranges::find(*messages, turn, &ChatMessage::id);
    const auto reply = std::ranges::find(*messages, reply_id_of(turn), &ChatMessage::id);
    // Only a reply written by Author::Error may be taken out; a real answer is never replaced by a
    // retry.
    if (question == messages->end() || reply == messages->end() || reply->author != Author::Error) {
      return std::unexpected(std::string(kTurnNotInterrupted));
    }
    // The question is copied into the record before the erase below, which can invalidate
    // iterators into the messages.
    turns->push_back(TurnRecord{.question = *question, .state = TurnState::Queued});
    messages->erase(reply);
    if (auto written = write_turns(folder, *turns); !written) return written;
    auto replaced = chat_error_text(conversation::replace_messages(folder, *messages));
    if (!replaced) {
      // The conversation still holds the error reply, so the new record is taken out again;
      // otherwise a turn that counts as answered would also wait in the queue.
      turns->pop_back();
      (void)write_turns(folder, *turns);
    }
    return replaced;
  };
  std::optional<TurnGuard> guard;
  std::unique_lock busy(busy_lock_);
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  if (busy_.contains(target->key)) {
    {
      std::lock_guard lock(conversation_lock_);
      // The worker that owns the thread finds the requeued record on its next pass, so this call
      // does not wait for an answer.
      if (auto queued = requeue(target->folder); !queued) return std::unexpected(std::move(queued.error()));
    }
    busy.unlock();
    notify_turns(target->conversation);
    return Submitted{Queued{}};
  }
  {
    std::lock_guard lock(conversation_lock_);
    // Settling first turns a record left Running by a lost run into an Interrupted one, which is
    // the state requeue accepts.
    if (auto settled = settle_thread(target->folder); !settled) return std::unexpected(std::move(settled.error()));
    if (auto queued = requeue(target->folder); !queued) return std::unexpected(std::move(queued.error()));
    begin_run(target->key);
    guard.emplace(*this, target->key);
  }
  busy.unlock();
  notify_turns(target->conversation);
  return run_and_report(*target, turn, sink, *guard);
}

std::expected<void, std::string> BotChat::run_queue(const std::string& bot, const std::string& thread,
                                                    DeltaSink& sink) {
  std::optional<TurnGuard> guard;
  std::unique_lock busy(busy_lock_);
  auto bot_dir = existing_bot_dir(bots_folder_, bot);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  // Success without doing anything: the run that owns the thread works through the same queue.
  if (busy_.contains(chat_thread_key(bot, thread))) return {};
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  {
    std::lock_guard lock(conversation_lock_);
    if (auto settled = settle_thread(target->folder); !settled) return std::unexpected(std::move(settled.error()));
    begin_run(target->key);
    guard.emplace(*this, target->key);
  }
  busy.unlock();
  notify_turns(target->conversation);
  return run_turns(*target, sink, *guard);
}

std::expected<void, std::string> BotChat::cancel_queued(const std::string& bot, const std::string& thread,
                                                        const std::string& turn) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  {
    std::lock_guard lock(conversation_lock_);
    auto turns = read_turns(target->folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    auto record = std::ranges::find_if(
        *turns, [&](const TurnRecord& r) { return r.question.id == turn && r.state == TurnState::Queued; });
    // A turn that run_turns has already marked Running is refused here; ending it is the task of
    // stop.
    if (record == turns->end()) return std::unexpected(std::string(kTurnNotQueued));
    auto messages = chat_error_text(conversation::read_all_messages(target->folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    // A waiting turn whose question is already in the conversation is a retry. Removing its record
    // would leave the question there without a state of its own, so it goes back to Interrupted
    // and can be retried again.
    if (holds_message(*messages, turn)) {
      record->state = TurnState::Interrupted;
      if (auto written = write_turns(target->folder, *turns); !written) return written;
    } else {
      // Read before the erase, which invalidates `record`. The file itself is deleted last, when
      // no record names it any more.
      const auto image = question_image(record->question);
      turns->erase(record);
      if (auto written = write_turns(target->folder, *turns); !written) return written;
      if (auto forgot = prompt_->forget_cancelled(target->folder, turn); !forgot) return forgot;
      if (image) delete_image(target->folder, image->id);
    }
  }
  notify_turns(target->conversation);
  return {};
}

// Applies the rule of cancel_queued to every waiting turn. With q1 running, q2 queued as a retry
// and q3 queued new, q1 stays, q2 becomes Interrupted, q3 is dropped and the result is 2.
std::expected<std::size_t, std::string> BotChat::clear_queue(const std::string& bot, const std::string& thread) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  std::size_t cleared = 0;
  {
    std::lock_guard lock(conversation_lock_);
    auto turns = read_turns(target->folder);
    if (!turns) return std::unexpected(std::move(turns.error()));
    auto messages = chat_error_text(conversation::read_all_messages(target->folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    std::vector<TurnRecord> kept;
    std::vector<TurnRecord> dropped;
    for (TurnRecord& record : *turns) {
      if (record.state != TurnState::Queued) {
        kept.push_back(std::move(record));
        continue;
      }
      ++cleared;
      if (holds_message(*messages, record.question.id)) {
        record.state = TurnState::Interrupted;
        kept.push_back(std::move(record));
      } else {
        dropped.push_back(std::move(record));
      }
    }
    // With nothing waiting, the file is not rewritten and no hook is called.
    if (cleared == 0) return cleared;
    if (auto written = write_turns(target->folder, kept); !written) return std::unexpected(std::move(written.error()));
    for (const TurnRecord& record : dropped) {
      if (auto forgot = prompt_->forget_cancelled(target->folder, record.question.id); !forgot) {
        return std::unexpected(std::move(forgot.error()));
      }
      if (const auto image = question_image(record.question)) delete_image(target->folder, image->id);
    }
  }
  notify_turns(target->conversation);
  return cleared;
}

std::expected<std::vector<TurnRecord>, std::string> BotChat::turns(const std::string& bot, const std::string& thread) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  std::lock_guard lock(conversation_lock_);
  return read_turns(target->folder);
}

// Returns true when the request was taken, not when the turn has ended. Naming a turn keeps a late
// request from hitting the one that followed it; without a name, whichever turn is active is
// stopped.
bool BotChat::stop(const std::string& bot, const std::string& thread, std::optional<std::string_view> turn) {
  std::lock_guard lock(running_lock_);
  auto found = running_.find(chat_thread_key(bot, thread));
  if (found == running_.end() || !found->second.active) return false;
  RunningTurn& now = found->second;
  if (turn && now.turn != *turn) return false;
  now.stop_requested = true;
  // The engine's stop takes only its own short lock, so it may be called under this one.
  if (now.engine_attached) (void)engine_->stop(conversation_key(bot, thread));
  return true;
}

bool BotChat::is_busy(const std::string& bot, const std::string& thread) {
  std::lock_guard lock(busy_lock_);
  return busy_.contains(chat_thread_key(bot, thread));
}

std::optional<std::string> BotChat::running_reply(const std::string& bot, const std::string& thread) {
  std::lock_guard lock(running_lock_);
  auto found = running_.find(chat_thread_key(bot, thread));
  if (found == running_.end() || !found->second.active) return std::nullopt;
  return found->second.reply;
}

void BotChat::end_turns(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Set before the engine ends its turns. Otherwise run_turns, getting control back from the ended
  // turn, would start the next queued one.
  ending_ = true;
  engine_->end_turns(limit);
  // A delivery or capture the end cut off writes what it holds, then ends.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (!threads_.wait_for(std::max(left, std::chrono::milliseconds(0)))) {
    tarn_core::log::warn(kChatLogTarget, "a wake delivery or memory capture was still running at the end");
  }
}

void BotChat::settle_all() {
  auto bots = list_bots(bots_folder_);
  if (!bots) {
    tarn_core::log::error(kChatLogTarget, "could not list the bots to settle their turns: {}", bots.error());
    return;
  }
  for (const BotSummary& bot : *bots) {
    auto bot_dir = existing_bot_dir(bots_folder_, bot.id);
    if (!bot_dir) continue;
    for (const ThreadSummary& thread : bot_thread::thread_entries(*bot_dir)) {
      auto folder = bot_thread::existing_thread_dir(*bot_dir, thread.id);
      if (!folder) continue;
      // Locks are taken for each thread in turn, so other calls can get in during a long sweep. A
      // busy thread is skipped, because its Running record belongs to a live turn; a failure is
      // logged and the sweep goes on.
      std::lock_guard busy(busy_lock_);
      if (busy_.contains(chat_thread_key(bot.id, thread.id))) continue;
      std::lock_guard lock(conversation_lock_);
      if (auto settled = settle_thread(*folder); !settled) {
        tarn_core::log::error(kChatLogTarget, "could not settle the turns of {}: {}", bot.id, settled.error());
      }
    }
  }
}

std::expected<void, std::string> BotChat::delete_thread(const std::string& bot, const std::string& thread) {
  // Held until the folder is gone, so no submit or retry can take the thread while it is being
  // deleted.
  std::lock_guard busy(busy_lock_);
  if (busy_.contains(chat_thread_key(bot, thread))) return std::unexpected(std::string(kBotBusy));
  auto bot_dir = existing_bot_dir(bots_folder_, bot);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  return chat_error_text(bot_thread::delete_thread(*bot_dir, thread));
}

std::expected<void, std::string> BotChat::delete_bot(const std::string& bot) {
  std::lock_guard busy(busy_lock_);
  // The colon keeps bot "b1" from matching a key such as "b10:t1".
  const std::string prefix = bot + ":";
  if (std::ranges::any_of(busy_, [&](const std::string& key) { return key.starts_with(prefix); })) {
    return std::unexpected(std::string(kBotBusy));
  }
  return delete_bot_folder(bots_folder_, bot);
}

void BotChat::count_for_capture(const std::string& bot, const std::string& thread) {
  if (!capture_predicate_ || !capture_predicate_(bot)) return;
  std::uint32_t count = 0;
  {
    std::lock_guard lock(capture_lock_);
    count = ++capture_counts_[chat_thread_key(bot, thread)];
  }
  // The first three counts start nothing; the fourth and each later one start a capture until
  // reset_capture_count sets the count back to 0.
  if (count <= 3 || !memory_capture_ || ending_) return;
  // The ids are captured by value because the work outlives this call.
  if (!threads_.start([this, bot, thread] { memory_capture_(*this, bot, thread); })) {
    tarn_core::log::error(kChatLogTarget, "could not start the memory capture of {}", bot);
  }
}

void BotChat::reset_capture_count(const std::string& bot, const std::string& thread) {
  std::lock_guard lock(capture_lock_);
  capture_counts_[chat_thread_key(bot, thread)] = 0;
}

std::uint32_t BotChat::capture_count(const std::string& bot, const std::string& thread) {
  std::lock_guard lock(capture_lock_);
  auto found = capture_counts_.find(chat_thread_key(bot, thread));
  return found == capture_counts_.end() ? 0 : found->second;
}

void BotChat::start_wake_delivery(const std::string& bot, const std::string& owner) {
  if (!wake_delivery_ || ending_) return;
  if (!threads_.start([this, bot, owner] { wake_delivery_(*this, bot, owner); })) {
    tarn_core::log::error(kChatLogTarget, "could not start the wake delivery of {}", bot);
  }
}

bool BotChat::wake(std::string_view session) {
  auto ref = bot_bridge::parse_bot_session_key(session);
  if (!ref) return false;
  const std::string owner = bot_bridge::owner_text(*ref);
  // The wake is stored before the delivery starts, so the delivery can find it. If no delivery can
  // start, the wake stays in the map for a later take_wakes, and the result is still true: it only
  // says that the key was a bot's.
  add_wake(ref->bot_id, owner, std::nullopt);
  start_wake_delivery(ref->bot_id, owner);
  return true;
}

void BotChat::add_wake(const std::string& bot, const std::string& owner, std::optional<std::string> note) {
  std::lock_guard lock(wake_lock_);
  wakes_[chat_thread_key(bot, owner)].push_back(std::move(note));
}

// The sink holds its own hook, key and bot id, so it does not refer back to this object.
std::unique_ptr<DeltaSink> BotChat::wake_sink(const std::string& bot, const std::string& thread) const {
  class HookSink final : public DeltaSink {
   public:
    HookSink(ReplyDeltaHook hook, std::string key, std::string bot)
        : hook_(std::move(hook)), key_(std::move(key)), bot_(std::move(bot)) {}
    void delta(std::string_view text) override {
      if (hook_) hook_(key_, bot_, std::string(text));
    }

   private:
    ReplyDeltaHook hook_;
    std::string key_;
    std::string bot_;
  };
  return std::make_unique<HookSink>(reply_delta_hook_, conversation_key(bot, thread), bot);
}

std::vector<std::optional<std::string>> BotChat::take_wakes(const std::string& bot, const std::string& owner) {
  std::lock_guard lock(wake_lock_);
  auto found = wakes_.find(chat_thread_key(bot, owner));
  if (found == wakes_.end()) return {};
  // Takes all notes and removes the entry under one lock, so each wake is handed out once. Two
  // wakes in quick succession may be taken together, and the second delivery then gets an empty
  // list.
  auto notes = std::move(found->second);
  wakes_.erase(found);
  return notes;
}

}  // namespace tarn::bots
