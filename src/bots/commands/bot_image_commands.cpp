#include "bots/commands/bot_image_commands.hpp"

#include <algorithm>

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Root = ipc::State<BotsRoot>;

bool carries_image(const ChatMessage& message, std::string_view image) {
  const auto* record = message.image ? message.image->as_object() : nullptr;
  const auto* id = record ? record->find("id") : nullptr;
  const std::string* text = id ? id->as_string() : nullptr;
  return text != nullptr && *text == image;
}

// Only a picture some message of this thread shows can be read, hidden and pending messages included.
std::expected<tarn_core::files::FileImage, BotError> bots_read_image(AppHandle app, Root root, std::string id,
                                                                     std::string thread, std::string image) {
  auto bot = bot_result(existing_bot_dir(root->path, id));
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto folder = bot_result(bot_thread::existing_thread_dir(*bot, thread));
  if (!folder) return std::unexpected(std::move(folder.error()));
  {
    // Only the scan waits for the turn machine; the file is read after.
    auto chat = app.state.try_get<BotChat>();
    std::unique_lock<std::mutex> lock;
    if (chat) lock = std::unique_lock(chat->conversation_lock());
    auto messages = bot_result(bot_conversation::read_all_messages(*folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    if (std::ranges::none_of(*messages, [&](const ChatMessage& m) { return carries_image(m, image); })) {
      return std::unexpected(BotError{std::string(kImageUnavailable)});
    }
  }
  return bot_result(load_chat_image(*folder, image));
}

}  // namespace

constinit const ipc::CommandEntry kBotsReadImageCommand = ipc::command<&bots_read_image>(
    {.name = "bots_read_image",
     .args = {"id", "thread", "image"},
     .run = ipc::RunMode::Blocking,
     .doc = "The PNG of one image card of a thread, as Base64, read only when it is shown."});

}  // namespace tarn::bots
