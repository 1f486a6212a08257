#include "bots/store/bot_configuration_applier.hpp"

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_setup_check.hpp"
#include "bots/store/requested_bot.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoSkillStore = "skills cannot be installed in this Tarn session";
constexpr std::string_view kNoMcpStore = "MCP servers cannot be added in this Tarn session";

template <typename T>
std::expected<std::string, std::string> done(std::expected<T, std::string> outcome, std::string sentence) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return sentence;
}

}  // namespace

StoreConfigurationApplier::StoreConfigurationApplier(fs::path bots_root, ConfigurationStores stores)
    : root_(std::move(bots_root)), stores_(std::move(stores)) {}

std::expected<std::string, std::string> StoreConfigurationApplier::apply(std::string_view bot_id,
                                                                         std::string_view request_id,
                                                                         const ConfigurationChange& change) {
  auto bot_dir = existing_bot_dir(root_, bot_id);
  if (!bot_dir) return std::unexpected(std::move(bot_dir.error()));
  if (auto valid = validate_configuration_change(change, root_, *bot_dir, stores_.check_mcp_entry); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (const auto* update = std::get_if<UpdateInstructions>(&change)) {
    return done(write_instructions(root_, bot_id, update->instructions), "Suas novas instruções foram salvas.");
  }
  if (const auto* skill = std::get_if<AddSkill>(&change)) {
    if (!stores_.install_skill) return std::unexpected(std::string(kNoSkillStore));
    return done(stores_.install_skill(*bot_dir, skill->path, skill->name, skill->digest),
                fmt::format("A skill {} foi instalada neste bot.", skill->name));
  }
  if (auto entry = mcp_server_for_change(change)) {
    if (!stores_.add_mcp_server) return std::unexpected(std::string(kNoMcpStore));
    return done(stores_.add_mcp_server(*bot_dir, *entry),
                fmt::format("O servidor MCP {} foi adicionado a este bot.", entry->name));
  }
  const auto& bot = std::get<CreateBot>(change);
  NewBot form = bot_setup_for_change(bot.name, bot.instructions);
  form.color = color_for_new_bot(root_, form.color);
  auto created = create_requested_bot(root_, request_id, form);
  if (!created) return std::unexpected(std::move(created.error()));
  return fmt::format("O bot {} foi criado e está na lista de bots (id: {}).", created->name, created->id);
}

}  // namespace tarn::bots
