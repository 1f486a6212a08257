/*
 * Reads the picture of an image card as Base64, or writes its PNG to a place picked in the save
 * dialog. Both commands first go through shown_image, which finds the thread's folder and requires
 * a message there that shows the requested id; only then is the image file opened by that id.
 * Saving loads the bytes, asks for a destination and places the file with a final rename. Errors
 * from the stores, the dialog and the disk all become a BotError.
 */
#include "bots/commands/bot_image_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/bots_root.hpp"
#include "core/private_file.hpp"
#include "ipc/command.hpp"
#include "program/save_dialog.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using Root = ipc::State<BotsRoot>;
using Chooser = ipc::State<save_dialog::SaveFileChooser>;

// Null when the message has no image, the record is not an object, or the key is absent or not a
// string. The pointer leads into the message, so it must not outlive it.
const std::string* record_text(const ChatMessage& message, std::string_view key) {
  const auto* record = message.image ? message.image->as_object() : nullptr;
  const auto* value = record ? record->find(key) : nullptr;
  return value ? value->as_string() : nullptr;
}

// The thread's folder and the stored name of the image a message of it shows.
struct ShownImage {
  fs::path folder;
  // Empty when the record has no name. It is only a suggestion for the dialog; the file itself is
  // found by the image id.
  std::string name;
};

// Only a picture some message of this thread shows can be read, hidden and pending messages included.
std::expected<ShownImage, BotError> shown_image(AppHandle& app, const BotsRoot& root, std::string_view id,
                                                std::string_view thread, std::string_view image) {
  auto bot = bot_result(existing_bot_dir(root.path, id));
  if (!bot) return std::unexpected(std::move(bot.error()));
  auto folder = bot_result(bot_thread::existing_thread_dir(*bot, thread));
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Only the scan waits for the turn machine; the file is read after.
  auto chat = app.state.try_get<BotChat>();
  // Stays unlocked when the app has no BotChat. It is declared after `chat`, so on return the lock
  // is released before the chat reference is dropped.
  std::unique_lock<std::mutex> lock;
  if (chat) lock = std::unique_lock(chat->conversation_lock());
  auto messages = bot_result(bot_conversation::read_all_messages(*folder));
  if (!messages) return std::unexpected(std::move(messages.error()));
  // The requested id is compared with the ids in the messages before it is used to load a file, so
  // an id that the thread does not show never reaches the image store.
  const auto shown = std::ranges::find_if(*messages, [&](const ChatMessage& m) {
    const std::string* shown_id = record_text(m, "id");
    return shown_id != nullptr && *shown_id == image;
  });
  if (shown == messages->end()) return std::unexpected(BotError{std::string(kImageUnavailable)});
  const std::string* name = record_text(*shown, "name");
  // `name` points into `messages`, so it is copied here while the list is still alive.
  return ShownImage{std::move(*folder), name ? *name : std::string()};
}

std::expected<tarn_core::files::FileImage, BotError> bots_read_image(AppHandle app, Root root, std::string id,
                                                                     std::string thread, std::string image) {
  auto shown = shown_image(app, *root, id, thread, image);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return bot_result(load_chat_image(shown->folder, image));
}

// The dialog's first file name: the stored name's last path part.
std::string proposed_name(std::string_view name) {
  // Cuts at either kind of slash on every platform: "shots\today.png" gives "today.png". A name
  // that ends in a slash leaves nothing and falls back to "image.png".
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return name.empty() ? std::string("image.png") : std::string(name);
}

// The bytes reach `to` only by the final rename, so a failure leaves no partial file there.
std::expected<void, BotError> write_destination(const fs::path& to, const std::vector<std::uint8_t>& bytes) {
  const auto refused = [](std::string_view cause) { return std::unexpected(BotError{folder_error(cause)}); };
  // "copy.png" has no folder and "/" has no file name; both are refused before anything is
  // written.
  if (!to.has_filename() || !to.has_parent_path()) return refused(kInvalidImageDestination);
  // A view of the caller's bytes, not a copy.
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto pending = tarn_core::private_file::prepare_file(to, data, std::nullopt);
  if (!pending) return refused(pending.error().code.message());
  if (auto placed = pending->commit(); !placed) return refused(placed.error().code.message());
  return {};
}

// The dialog holds one job of the blocking pool until the person answers; false when they cancel.
std::expected<bool, BotError> bots_save_image(ipc::CallingWindow window, AppHandle app, Root root, Chooser chooser,
                                              std::string id, std::string thread, std::string image) {
  auto shown = shown_image(app, *root, id, thread, image);
  if (!shown) return std::unexpected(std::move(shown.error()));
  // The bytes are read before the dialog opens, so a lost or damaged image fails without asking
  // the person for a place. The conversation lock was already released when shown_image returned,
  // so a long wait at the dialog does not hold up the chat.
  auto bytes = bot_result(read_image_bytes(shown->folder, image));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto chosen = chooser->choose({.window = window.label,
                                 .title = "Save image",
                                 .file_name = proposed_name(shown->name),
                                 .filter_name = "PNG",
                                 .extension = "png"});
  // The answer has two layers: an error means the dialog failed, an empty value that the person
  // cancelled, and otherwise it holds the path. That is why the path below needs two dereferences.
  if (!chosen) return std::unexpected(BotError{folder_error(chosen.error())});
  if (!*chosen) return false;
  if (auto written = write_destination(**chosen, *bytes); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace

constinit const ipc::CommandEntry kBotsReadImageCommand = ipc::command<&bots_read_image>(
    {.name = "bots_read_image",
     .args = {"id", "thread", "image"},
     .run = ipc::RunMode::Blocking,
     .doc = "The PNG of one image card of a thread, as Base64, read only when it is shown."});

// The window, app, root and chooser are supplied by the IPC layer, so `args` names just the last
// three parameters.
constinit const ipc::CommandEntry kBotsSaveImageCommand = ipc::command<&bots_save_image>(
    {.name = "bots_save_image",
     .args = {"id", "thread", "image"},
     .run = ipc::RunMode::Blocking,
     .doc = "Writes the PNG of one image card of a thread where the person chooses in the save dialog; false when "
            "they cancel."});

}  // namespace tarn::bots
