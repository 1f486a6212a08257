#include "bots/commands/bot_memory_commands.hpp"

#include <expected>
#include <string>

#include "bots/commands/bot_command_error.hpp"
#include "bots/model/memory_records.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_memory.hpp"
#include "bots/store/bots_root.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

std::expected<MemoryView, BotError> bots_memory(ipc::State<BotsRoot> root, std::string id) {
  auto bot_dir = existing_bot_dir(root->path, id);
  if (!bot_dir) return std::unexpected(BotError{std::move(bot_dir.error())});
  return memory::memory_view(*bot_dir);
}

std::expected<MemoryView, BotError> bots_memory_save(ipc::State<BotsRoot> root, std::string id, std::string text) {
  auto bot_dir = existing_bot_dir(root->path, id);
  if (!bot_dir) return std::unexpected(BotError{std::move(bot_dir.error())});
  return bot_result(memory::replace_memory_text(*bot_dir, text));
}

}  // namespace

constinit const ipc::CommandEntry kBotsMemoryCommand = ipc::command<&bots_memory>(
    {.name = "bots_memory",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "The bot's memory, and how much of it loads each turn."});

constinit const ipc::CommandEntry kBotsMemorySaveCommand = ipc::command<&bots_memory_save>(
    {.name = "bots_memory_save",
     .args = {"id", "text"},
     .run = ipc::RunMode::Blocking,
     .doc = "Replaces the bot's memory with what the person wrote."});

}  // namespace tarn::bots
