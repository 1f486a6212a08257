/*
 * Carries out the commands that drive a thread's turns by passing them to the shared BotChat. A
 * command that can start an answer builds a ReplyDeltaEmitter for the thread and hands it down, so
 * the pieces reach the screen while the call still waits. A completed submit or retry is followed
 * by wake delivery and a count toward capture, while a message that was only queued triggers
 * neither. Failures come back as a BotError, and the constants at the end bind each function to
 * its command name and arguments.
 */
#include "bots/commands/bot_turn_commands.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdint>
#include <string>

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "bots/model/chat_image.hpp"
#include "bots/store/bot_image.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Chat = ipc::State<BotChat>;

// A random version 4 UUID in its hyphenated lower-case form.
std::string new_turn_id() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// Each piece the engine writes reaches the screen under the thread's key, authored by the bot.
class ReplyDeltaEmitter final : public DeltaSink {
 public:
  // The emitter and the key are made once, since delta runs for each piece. For bot "ana" and
  // thread "x" the key is "bot:ana:x". The sink keeps its own copies of what it needs from the
  // ids.
  ReplyDeltaEmitter(AppHandle app, const std::string& bot, const std::string& thread)
      : emit_(reply_delta_emitter(std::move(app))), key_(conversation_key(bot, thread)), bot_(bot) {}
  // The text is copied into a string, so the engine's buffer has to last only for the duration of
  // the call.
  void delta(std::string_view text) override { emit_(key_, bot_, std::string(text)); }

 private:
  // Takes the key, the author and the text, in that order. All three are strings, so a swap would
  // still compile.
  std::function<void(const std::string&, const std::string&, const std::string&)> emit_;
  std::string key_;
  std::string bot_;
};

// What follows an answer: the session's wakes, then the count toward memory capture.
void after_turn_answer(BotChat& chat, const Submitted& submitted, const std::string& bot, const std::string& thread) {
  // Submitted also stands for a message that merely joined the queue; it has no answer yet, so
  // there is nothing to follow up or count.
  if (!std::holds_alternative<Answered>(submitted)) return;
  chat.start_wake_delivery(bot, thread);
  chat.count_for_capture(bot, thread);
}

// The shared path of the plain send, the stop-and-send and the image send. The `true` passed to
// submit lets a busy thread queue the message, where bots_chat passes `false` and gets a refusal
// instead.
std::expected<Submitted, BotError> send_turn(Chat& chat, AppHandle app, const std::string& id,
                                             const std::string& thread, const std::string& turn,
                                             const std::string& text, const std::optional<AcceptedImage>& image) {
  // The sink is a local and ends with this call. A message that only queues here is therefore
  // answered later through the sink of another call.
  ReplyDeltaEmitter sink(std::move(app), id, thread);
  auto submitted = bot_result(chat->submit(id, thread, turn, text, image, true, sink));
  // A refused submit has no variant to look into, so the error goes back untouched and nothing
  // follows it.
  if (submitted) after_turn_answer(*chat, *submitted, id, thread);
  return submitted;
}

std::expected<BotReply, BotError> bots_chat(AppHandle app, Chat chat, std::string id, std::string thread,
                                            std::string text) {
  ReplyDeltaEmitter sink(std::move(app), id, thread);
  // The caller gives no turn id, so each call is a new turn even when the text repeats. No image
  // is attached, and queueing is off.
  auto submitted = bot_result(chat->submit(id, thread, new_turn_id(), text, std::nullopt, false, sink));
  if (!submitted) return std::unexpected(std::move(submitted.error()));
  const auto* answered = std::get_if<Answered>(&*submitted);
  // The caller is promised a reply, so a submit that ends without one is reported as busy rather
  // than passed on as queued.
  if (answered == nullptr) return std::unexpected(BotError{std::string(kBotBusy)});
  after_turn_answer(*chat, *submitted, id, thread);
  return answered->reply;
}

// The turn id comes from the caller, which lets it send the same turn again, cancel it or stop it
// by name later.
std::expected<Submitted, BotError> bots_queue_send(AppHandle app, Chat chat, std::string id, std::string thread,
                                                   std::string turn, std::string text) {
  return send_turn(chat, std::move(app), id, thread, turn, text, std::nullopt);
}

std::expected<void, BotError> bots_queue_run(AppHandle app, Chat chat, std::string id, std::string thread) {
  ReplyDeltaEmitter sink(std::move(app), id, thread);
  auto ran = bot_result(chat->run_queue(id, thread, sink));
  // Wakes start after a run that succeeded, including one that returned at once because the thread
  // was already answering. Nothing is counted toward capture in this function.
  if (ran) chat->start_wake_delivery(id, thread);
  return ran;
}

std::expected<void, BotError> bots_queue_cancel(Chat chat, std::string id, std::string thread, std::string turn) {
  return bot_result(chat->cancel_queued(id, thread, turn));
}

std::expected<std::uint32_t, BotError> bots_queue_clear(Chat chat, std::string id, std::string thread) {
  auto cleared = chat->clear_queue(id, thread);
  // The error is wrapped by hand here because the value still has to be narrowed before it can be
  // returned.
  if (!cleared) return std::unexpected(BotError{std::move(cleared.error())});
  return static_cast<std::uint32_t>(*cleared);  // a queue holds at most 20
}

// The turn keeps its id. A retry can also end as queued, and after_turn_answer then does nothing.
std::expected<Submitted, BotError> bots_retry(AppHandle app, Chat chat, std::string id, std::string thread,
                                              std::string turn) {
  ReplyDeltaEmitter sink(std::move(app), id, thread);
  auto submitted = bot_result(chat->retry(id, thread, turn, sink));
  if (submitted) after_turn_answer(*chat, *submitted, id, thread);
  return submitted;
}

// An idle thread is not an error: the answer is false when there was nothing to stop.
std::expected<bool, BotError> bots_stop(Chat chat, std::string id, std::string thread) {
  return chat->stop(id, thread);
}

// Naming the turn protects the next answer: if the turn meant has just ended, the one that took
// its place runs on.
std::expected<bool, BotError> bots_stop_turn(Chat chat, std::string id, std::string thread, std::string turn) {
  return chat->stop(id, thread, turn);
}

// The stop is only asked for: the stopped answer may still be ending when the new message queues behind it.
std::expected<Submitted, BotError> bots_stop_and_send(AppHandle app, Chat chat, std::string id, std::string thread,
                                                      std::optional<std::string> stop_turn, std::string turn,
                                                      std::string text) {
  // The result is dropped because the new message goes out either way, whether `stop_turn` has
  // already ended or was not given. The stop has to come first, as send_turn may wait for a whole
  // answer before it returns.
  if (stop_turn) (void)chat->stop(id, thread, *stop_turn);
  return send_turn(chat, std::move(app), id, thread, turn, text, std::nullopt);
}

std::expected<std::vector<TurnRecord>, BotError> bots_turns(Chat chat, std::string id, std::string thread) {
  return bot_result(chat->turns(id, thread));
}

// The upload is checked before anything is resolved, so a bad picture leaves no trace.
std::expected<Submitted, BotError> bots_send_image(AppHandle app, Chat chat, std::string id, std::string thread,
                                                   std::string turn, std::string text, ImageUpload image) {
  auto accepted = bot_result(check_image_upload(image));
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  // The checked image goes on, not the raw upload, so what reaches the chat has passed
  // check_image_upload.
  return send_turn(chat, std::move(app), id, thread, turn, text, std::move(*accepted));
}

using ipc::RunMode;

}  // namespace

// The names in `args` match the parameters that follow AppHandle and Chat, in the same order;
// those two come from the app, not from the caller.
constinit const ipc::CommandEntry kBotsChatCommand = ipc::command<&bots_chat>(
    {.name = "bots_chat",
     .args = {"id", "thread", "text"},
     .run = RunMode::Blocking,
     .doc = "Sends the user's message to a bot and waits for its answer. Each piece of the answer goes out as a\n"
            "`BotReplyDelta` event while it is written. Off the main thread: an answer takes seconds."});
constinit const ipc::CommandEntry kBotsQueueSendCommand = ipc::command<&bots_queue_send>(
    {.name = "bots_queue_send",
     .args = {"id", "thread", "turn", "text"},
     .run = RunMode::Blocking,
     .doc = "Sends the person's message as turn `turn`. A free thread answers it now and streams the answer; a thread\n"
            "that is answering takes the message into its queue and returns at once as `queued`."});
constinit const ipc::CommandEntry kBotsQueueRunCommand = ipc::command<&bots_queue_run>(
    {.name = "bots_queue_run",
     .args = {"id", "thread"},
     .run = RunMode::Blocking,
     .doc = "Answers the messages waiting in the thread's queue, oldest first; at once when it is answering."});
constinit const ipc::CommandEntry kBotsQueueCancelCommand = ipc::command<&bots_queue_cancel>(
    {.name = "bots_queue_cancel",
     .args = {"id", "thread", "turn"},
     .run = RunMode::Blocking,
     .doc = "Takes a waiting message out of the queue before its answer starts."});
constinit const ipc::CommandEntry kBotsQueueClearCommand = ipc::command<&bots_queue_clear>(
    {.name = "bots_queue_clear",
     .args = {"id", "thread"},
     .run = RunMode::Blocking,
     .doc = "Takes every waiting message out of the queue at once, so no further answer starts; answers how many\n"
            "went."});
constinit const ipc::CommandEntry kBotsRetryCommand = ipc::command<&bots_retry>(
    {.name = "bots_retry",
     .args = {"id", "thread", "turn"},
     .run = RunMode::Blocking,
     .doc = "Asks again for an answer that was interrupted; it keeps its place in the queue."});
constinit const ipc::CommandEntry kBotsStopCommand = ipc::command<&bots_stop>(
    {.name = "bots_stop",
     .args = {"id", "thread"},
     .run = RunMode::Blocking,
     .doc = "Stops the answer a bot is writing in a thread. What it had written stays there, marked as stopped."});
constinit const ipc::CommandEntry kBotsStopTurnCommand = ipc::command<&bots_stop_turn>(
    {.name = "bots_stop_turn",
     .args = {"id", "thread", "turn"},
     .run = RunMode::Blocking,
     .doc = "Stops the turn `turn`, only while it is the one being answered. Returns whether the stop was asked."});
// The caller writes `stop_turn` as `stopTurn` in its JSON. It is optional, and without it the
// command acts like a plain queue send.
constinit const ipc::CommandEntry kBotsStopAndSendCommand = ipc::command<&bots_stop_and_send>(
    {.name = "bots_stop_and_send",
     .args = {"id", "thread", "stop_turn", "turn", "text"},
     .run = RunMode::Blocking,
     .doc = "Parar e enviar, as one command: stops `stop_turn` while it is still the turn answered, then queues `turn`\n"
            "behind what was queued before it, or answers it now when the thread is free."});
constinit const ipc::CommandEntry kBotsTurnsCommand = ipc::command<&bots_turns>(
    {.name = "bots_turns",
     .args = {"id", "thread"},
     .run = RunMode::Blocking,
     .doc = "The turns of a bot's thread that are not finished, oldest first: queued, running, or interrupted."});
// `image` is an object with the file's name and its data in base64.
constinit const ipc::CommandEntry kBotsSendImageCommand = ipc::command<&bots_send_image>(
    {.name = "bots_send_image",
     .args = {"id", "thread", "turn", "text", "image"},
     .run = RunMode::Blocking,
     .doc = "Sends a message with one PNG attached, as bots_queue_send does; the text may be empty."});

}  // namespace tarn::bots
