/*
 * Runs, retries and stops a channel's answer for the UI. Chat and retry each build an emitter for
 * the channel, lend it to the chat service and wait there until the turn is over. The service
 * reports to the emitter as the turn goes on, and the emitter passes each report to the windows.
 * Stop arrives as a separate command while the other call is still waiting, and ends that turn
 * early.
 */
#include "bots/commands/channel_turn_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Channels = ipc::State<ChannelChatService>;

// The turn's events, sent to every window under the channel's key.
class ChannelEventsEmitter final : public ChannelEvents {
 public:
  // Takes the bare channel id; the "channel:<id>" key that the events carry is not formed here.
  ChannelEventsEmitter(AppHandle app, std::string channel_id) : sink_(std::move(app), std::move(channel_id)) {}
  void reply_delta(const std::string& author, const std::string& text) override { sink_.reply_delta(author, text); }
  void status(const std::string& phase, const std::optional<std::string>& author,
              const std::vector<std::string>& waiting) override {
    sink_.status(phase, author, waiting);
  }
  void message_added(const ChatMessage& message) override { sink_.message_added(message); }

 private:
  ChannelEventSink sink_;
};

std::expected<void, BotError> channels_chat(AppHandle app, Channels channels, std::string id, std::string text) {
  // `id` is copied and not moved, because the next line still reads it. The emitter lives on this
  // stack frame and is lent by reference, so nothing may use it once run_channel has returned.
  ChannelEventsEmitter events(std::move(app), id);
  return bot_result(channels->run_channel(id, text, events));
}

std::expected<void, BotError> channels_retry(AppHandle app, Channels channels, std::string id, std::string message) {
  ChannelEventsEmitter events(std::move(app), id);
  return bot_result(channels->retry_failed(id, message, events));
}

// True when a turn was running, false when there was none, which includes an id that names no
// channel. There is no error to convert, so bot_result is not needed.
std::expected<bool, BotError> channels_stop(Channels channels, std::string id) { return channels->stop_channel(id); }

using ipc::RunMode;

}  // namespace

constinit const ipc::CommandEntry kChannelsChatCommand = ipc::command<&channels_chat>(
    {.name = "channels_chat",
     .args = {"id", "text"},
     .run = RunMode::Blocking,
     .doc = "Sends the person's message to a channel. While the members answer, the channel's events go out as\n"
            "they happen: each message saved, the status of the answer, and the pieces of each reply."});
constinit const ipc::CommandEntry kChannelsRetryCommand = ipc::command<&channels_retry>(
    {.name = "channels_retry",
     .args = {"id", "message"},
     .run = RunMode::Blocking,
     .doc = "Asks again for a member's answer that failed: the failure leaves the conversation and the member\n"
            "answers anew (who answers is decided again when that was what failed). The channel's events go out\n"
            "as for a message; refused while the channel answers."});
constinit const ipc::CommandEntry kChannelsStopCommand = ipc::command<&channels_stop>(
    {.name = "channels_stop",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Stops the answer of a channel: who is writing, and who was waiting. What was written stays."});

}  // namespace tarn::bots
