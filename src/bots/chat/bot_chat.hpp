#pragma once
// The chat turn machine: one turn at a time per thread, the rest waiting in
// the thread's `turns.json`. The caller that finds a thread free runs its
// queue on its own worker until nothing is queued; others return `Queued`.
// Locks are always taken in this order: busy set, conversation, running-turn
// map, and last the engine's own. None is held while a prompt is built, an
// activity run is recorded or the engine runs. The threads the machine starts
// for itself (wake deliveries, memory captures) end before it does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/chat/turn_prompt.hpp"
#include "bots/engines/bot_engine.hpp"
#include "bots/model/chat_image.hpp"
#include "bots/model/access_records.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/model/turn_records.hpp"
#include "core/joined_threads.hpp"

namespace tarn::bots {

inline constexpr std::string_view kBotBusy = "the bot is answering: change it once its reply is written";
inline constexpr std::string_view kTurnInterrupted = "the answer to that message was interrupted: retry it on purpose";
inline constexpr std::string_view kTurnNotInterrupted =
    "that message was not interrupted, so there is nothing to retry";
inline constexpr std::string_view kTurnNotQueued =
    "that message is not waiting in the queue: it started, was answered, or was cancelled";
inline constexpr std::string_view kMessageLength = "a message needs 1 to 4000 characters";
inline constexpr std::string_view kUnknownProvider = "that provider is not one Tarn knows";
inline constexpr std::string_view kTurnImageRefused = "images cannot be published from a protected or inactive turn";
inline constexpr std::string_view kImageGone = "The attached image is no longer available. Please attach it again.";
inline constexpr std::size_t kMessageLimit = 4000;
/// The most messages that wait in a thread's queue: each is a paid turn once it runs.
inline constexpr std::size_t kMaxQueuedMessages = 20;
inline constexpr std::string_view kQueueFull =
    "the queue is full: up to 20 messages can wait for an answer; cancel one or wait for the bot";

/// "bot:{bot}:{thread}": the key events and engine sessions use.
std::string conversation_key(std::string_view bot, std::string_view thread);

/// A request the bot wrote, as stored: its message and the thread it went to.
struct StoredRequest {
  ChatMessage message;
  std::string thread;
};

/// What answering a request gave: its kind and, for an approval, the text the
/// bot continues with and the review a GitHub review request hands on.
struct AccessAnswer {
  RequestKind kind = RequestKind::Project;
  std::string text;
  std::optional<PreparedGitHubReview> review;
};

/// How a trigger turn ended: the bot finished its answer, ended without one,
/// was stopped, or was cut off part-way (its engine ended by a signal, or by
/// Tarn's end).
enum class TriggerTurnEnd { Finished, Unfinished, Stopped, Interrupted };

/// What the orchestration side tells a wake delivery about notes it composes.
struct WorkItemHook {
  /// The work item and text an empty note of the session stands for, if any.
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& session)> resolve_note;
  std::function<void(const std::string& work_item)> note_delivered;
  std::function<void(const std::string& work_item)> note_not_delivered;
};

class BotChat {
 public:
  using ConversationHook = std::function<void(const std::string& conversation)>;
  using ReplyDeltaHook =
      std::function<void(const std::string& conversation, const std::string& author, const std::string& text)>;
  using MessageAddedHook = std::function<void(const std::string& conversation, const ChatMessage& message)>;
  using BotPredicate = std::function<bool(const std::string& bot)>;
  using ThreadWork = std::function<void(BotChat& chat, const std::string& bot, const std::string& owner)>;

  BotChat(std::filesystem::path bots_folder, std::shared_ptr<BotEngine> engine, std::shared_ptr<TurnPrompt> prompt);
  /// Waits for the deliveries and captures it started.
  ~BotChat();

  // Each hook is set once at setup, before any turn; an unset hook is skipped.
  /// Called with the conversation key whenever a thread's turns change.
  void set_turns_hook(ConversationHook hook) { turns_hook_ = std::move(hook); }
  /// Streams the turns the machine runs on its own, such as wake deliveries.
  void set_reply_delta_hook(ReplyDeltaHook hook) { reply_delta_hook_ = std::move(hook); }
  /// The notifier each turn's activity run is recorded with.
  void set_activity_hook(ConversationHook hook) { activity_hook_ = std::move(hook); }
  /// Announces a message saved outside a streamed reply.
  void set_message_added_hook(MessageAddedHook hook) { message_added_hook_ = std::move(hook); }
  /// Whether a bot's conversations feed memory capture, asked anew at each answered turn.
  void set_capture_predicate(BotPredicate predicate) { capture_predicate_ = std::move(predicate); }
  /// The memory capture of a thread, run on a thread of its own every fourth counted turn.
  void set_memory_capture(ThreadWork capture) { memory_capture_ = std::move(capture); }
  /// Delivers a bot session's wake notes, run on a thread of its own after an answer.
  void set_wake_delivery(ThreadWork delivery) { wake_delivery_ = std::move(delivery); }
  /// Composes the text of empty wake notes and hears whether they were delivered.
  void set_work_item_hook(WorkItemHook hook) { work_item_hook_ = std::move(hook); }
  const WorkItemHook& work_item_hook() const { return work_item_hook_; }
  /// The hook that announces a message saved outside a streamed reply; empty when unset.
  const MessageAddedHook& message_added_hook() const { return message_added_hook_; }

  /// Sends the person's message `turn`: answered when this call ran the thread,
  /// queued when another run holds it and `queueing` is allowed.
  std::expected<Submitted, std::string> submit(const std::string& bot, const std::string& thread,
                                               const std::string& turn, std::string_view text,
                                               const std::optional<AcceptedImage>& image, bool queueing,
                                               DeltaSink& sink);
  /// Queues an interrupted turn again in its place, and runs the thread when it is free.
  std::expected<Submitted, std::string> retry(const std::string& bot, const std::string& thread,
                                              const std::string& turn, DeltaSink& sink);
  /// Runs the thread's queue until it is empty; at once when another run holds it.
  std::expected<void, std::string> run_queue(const std::string& bot, const std::string& thread, DeltaSink& sink);
  /// Takes a queued message out of the queue (a retried one goes back to interrupted).
  std::expected<void, std::string> cancel_queued(const std::string& bot, const std::string& thread,
                                                 const std::string& turn);
  /// Takes every queued message out of the queue at once, as `cancel_queued`
  /// takes each, so the run in progress finds none; answers how many went.
  std::expected<std::size_t, std::string> clear_queue(const std::string& bot, const std::string& thread);
  /// The thread's unfinished turns as stored, oldest first.
  std::expected<std::vector<TurnRecord>, std::string> turns(const std::string& bot, const std::string& thread);
  /// Asks the thread's answer (only `turn`'s, when given) to stop; false when none applies.
  bool stop(const std::string& bot, const std::string& thread, std::optional<std::string_view> turn = std::nullopt);
  /// Whether a run holds the thread now.
  bool is_busy(const std::string& bot, const std::string& thread);
  /// The reply id of the turn being answered in the thread, if any.
  std::optional<std::string> running_reply(const std::string& bot, const std::string& thread);
  /// Interrupts the turns every free thread left running; logs what it cannot settle.
  void settle_all();
  /// For the end of the process: each running turn ends at once and is kept
  /// interrupted, as a crash would leave it, and no queued turn, delivery or
  /// capture starts after. Returns once the engine runs no turn and the
  /// machine's own threads have ended, or after `limit`.
  void end_turns(std::chrono::milliseconds limit);
  /// True once end_turns was called.
  bool ending() const { return ending_; }
  /// Removes a thread with everything in it, refused while it answers.
  std::expected<void, std::string> delete_thread(const std::string& bot, const std::string& thread);
  /// Removes the bot's folder, refused while any of its threads answers; no
  /// turn of the bot can start until the folder is gone.
  std::expected<void, std::string> delete_bot(const std::string& bot);

  /// Counts an answered turn for memory capture, starting one on the fourth.
  void count_for_capture(const std::string& bot, const std::string& thread);
  /// Sets the thread's count of turns since its last capture back to 0.
  void reset_capture_count(const std::string& bot, const std::string& thread);
  /// The thread's count of turns since its last capture.
  std::uint32_t capture_count(const std::string& bot, const std::string& thread);
  /// Starts the delivery of the session's wake notes on a thread of its own;
  /// nothing without a delivery, or once the machine is ending.
  void start_wake_delivery(const std::string& bot, const std::string& owner);
  /// Leaves a wake for a bot session key (an empty note: the delivery composes it) and
  /// starts its delivery; false for a key that is no bot session's.
  bool wake(std::string_view session);
  /// Adds a wake note for the session ("bot:{bot}:{owner}" owner text); none asks the delivery to compose it.
  void add_wake(const std::string& bot, const std::string& owner, std::optional<std::string> note);
  /// The sink a wake delivery streams its turns through: each piece goes to the
  /// reply-delta hook under the thread's conversation key, authored by the bot.
  std::unique_ptr<DeltaSink> wake_sink(const std::string& bot, const std::string& thread) const;
  /// Takes the session's waiting wake notes, oldest first.
  std::vector<std::optional<std::string>> take_wakes(const std::string& bot, const std::string& owner);
  /// Takes the session's oldest wake note; none when no note waits.
  std::optional<std::optional<std::string>> take_first_wake(const std::string& bot, const std::string& owner);
  /// Puts a note back in front of the session's waiting notes.
  void put_back_wake(const std::string& bot, const std::string& owner, std::optional<std::string> note);

  /// Runs one turn in which the bot answers Tarn's `note`; the stored reply, or
  /// kBotBusy while the thread answers. The thread's queue runs after it.
  std::expected<ChatMessage, std::string> wake_turn(const std::string& bot, const std::string& thread,
                                                    std::string_view note, DeltaSink& sink);
  /// Runs the one turn of a trigger run in its own thread with `text`, which the
  /// trigger's own limits bound, not the message limit; blocks until the turn
  /// and then the thread's queue ended, and answers how the turn ended.
  std::expected<TriggerTurnEnd, std::string> trigger_turn(const std::string& bot, const std::string& thread,
                                                          std::string_view text, DeltaSink& sink);
  /// Stores a request the bot wrote in session `session` (below the reply being
  /// written in that thread, if any); none when an equal one is still waiting.
  std::expected<std::optional<StoredRequest>, std::string> store_request(std::string_view session,
                                                                         AccessRequest request, std::string text);
  /// How an approval is applied: the text the bot continues with, or the refusal.
  using ApplyRequest = std::function<std::expected<std::string, std::string>(const AccessRequest&)>;
  /// Answers a waiting request once: approved after `apply` succeeded (a GitHub
  /// review request hands its review on), or denied when `apply` is empty.
  std::expected<AccessAnswer, std::string> answer_request(const std::string& bot, const std::string& thread,
                                                          const std::string& message_id, const ApplyRequest& apply);
  /// Appends a message the bot is shown as writing: its text as author "bot"
  /// for a success, "error" otherwise; answers the stored message.
  std::expected<ChatMessage, std::string> append_reply_message(const std::string& bot, const std::string& thread,
                                                               std::string text, bool ok);

  /// Whether the thread's confidential marks protect it: a marked message or a
  /// plan in force; unreadable marks answer their error.
  std::expected<bool, std::string> thread_is_confidential(const std::string& bot, const std::string& thread);
  /// Posts the picture as the image message "{turn}:image" of the bot's running
  /// turn in the thread: refused unless that turn's engine runs unstopped in an
  /// unprotected thread of a bot that does not work confidentially, and once a turn.
  std::expected<ChatMessage, std::string> publish_turn_image(const std::string& bot, const std::string& thread,
                                                             std::string_view name, std::string_view media_type,
                                                             std::vector<std::uint8_t> bytes);
  /// Held around every read-modify-write of a thread's files, and the reads that must see them whole.
  std::mutex& conversation_lock() { return conversation_lock_; }
  /// The bots folder the machine resolves bots and threads in.
  const std::filesystem::path& bots_folder() const { return bots_folder_; }

 private:
  struct RunningTurn {
    std::optional<std::string> turn;
    std::optional<std::string> reply;
    std::optional<std::string> request;  // a request message written during the turn
    bool active = false;
    bool stop_requested = false;
    bool engine_attached = false;
  };
  class TurnGuard;
  class StopAwareSink;
  struct Target;

  std::expected<Target, std::string> resolve(const std::string& bot, const std::string& thread) const;
  std::expected<void, std::string> settle_thread(const std::filesystem::path& folder);
  std::expected<void, std::string> queue_message(const Target& target, ChatMessage message,
                                                 const std::optional<AcceptedImage>& image);
  void begin_run(const std::string& key);
  std::expected<void, std::string> run_turns(const Target& target, DeltaSink& sink, TurnGuard& guard);
  void run_queued(const Target& target, DeltaSink& sink, TurnGuard& guard);
  std::expected<ChatMessage, std::string> answer_note(const Target& target, std::string_view note, DeltaSink& sink);
  std::expected<TriggerTurnEnd, std::string> answer_trigger(const Target& target, std::string_view text,
                                                            DeltaSink& sink);
  std::expected<void, std::string> run_one(const Target& target, const BotSettings& settings, TurnRecord record,
                                           std::vector<ChatMessage> history, DeltaSink& sink);
  TurnOutcome call_engine(const Target& target, const ChatMessage& question, const std::string& text, bool is_private,
                          DeltaSink& sink);
  std::expected<Submitted, std::string> run_and_report(const Target& target, const std::string& turn, DeltaSink& sink,
                                                       TurnGuard& guard);
  void end_run(const std::string& key);
  void notify_turns(const std::string& conversation) const;

  std::filesystem::path bots_folder_;
  std::shared_ptr<BotEngine> engine_;
  std::shared_ptr<TurnPrompt> prompt_;
  std::mutex conversation_lock_;
  std::mutex busy_lock_;
  std::set<std::string> busy_;
  std::mutex running_lock_;
  std::map<std::string, RunningTurn> running_;
  std::mutex wake_lock_;
  std::map<std::string, std::vector<std::optional<std::string>>> wakes_;
  std::mutex capture_lock_;
  std::map<std::string, std::uint32_t> capture_counts_;
  ConversationHook turns_hook_;
  ReplyDeltaHook reply_delta_hook_;
  ConversationHook activity_hook_;
  MessageAddedHook message_added_hook_;
  BotPredicate capture_predicate_;
  ThreadWork memory_capture_;
  ThreadWork wake_delivery_;
  WorkItemHook work_item_hook_;
  std::atomic<bool> ending_{false};
  // Last, so that it goes first: the threads end while everything they use is still here.
  tarn_core::JoinedThreads threads_;
};

}  // namespace tarn::bots
