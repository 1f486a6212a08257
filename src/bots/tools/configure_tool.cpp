/*
 * Takes a bot's JSON proposal through refusals in a fixed order, has the change checked and worded
 * with the given readers, and passes the result on as a pending request. The tool row and the
 * returned dispatch both end in propose_configuration and share one set of readers, so a held
 * proposal that runs later meets the same checks as a live call. Nothing here applies the change
 * itself.
 */
#include "bots/tools/configure_tool.hpp"

#include "bots/mcp/mcp_config.hpp"
#include "bots/store/bot_skills.hpp"
#include "bots/tools/request_tool.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;

ConfigurationReaders store_configuration_readers() {
  ConfigurationReaders readers;
  readers.read_skill = [](const std::filesystem::path& folder) -> std::expected<SkillPreview, std::string> {
    auto preview = preview_skill(folder);
    if (!preview) return std::unexpected(std::move(preview.error()));
    // The two preview types are separate, so the fields are carried over by name; a field added to
    // SkillPreview has to be added here too.
    return SkillPreview{.name = std::move(preview->name),
                        .digest = std::move(preview->digest),
                        .files = std::move(preview->files)};
  };
  readers.check_mcp_entry = [](const std::filesystem::path& bot_dir, const McpServerEntry& entry) {
    return add_server(bot_dir, entry.name, entry.config);
  };
  return readers;
}

ToolOutcome propose_configuration(BotChat& chat, const ConfigurationReaders& readers,
                                  const std::filesystem::path& bots_root, const BotToolContext& context,
                                  const json::Value& arguments) {
  // Comes before the arguments are read, so a channel call gets this sentence even when its
  // proposal is malformed.
  if (!context.direct_chat()) return std::unexpected(std::string(kConfigureInChat));
  auto reason = required_reason(arguments);
  if (!reason) return std::unexpected(std::move(reason.error()));
  const json::Object* object = arguments.as_object();
  // Arguments that are no object end in the same refusal as a missing change.
  const json::Value* given = object ? object->find("change") : nullptr;
  if (!given) return std::unexpected(std::string("Informe a mudança em change."));
  auto change = json::from_value<ConfigurationChange>(*given);
  if (!change) return std::unexpected(std::string(approvals::kProposalUnreadable));
  // The change is only borrowed here, because the request below takes it over by move.
  auto lines = prepare_configuration_change(bots_root, context.bot_id, *change, readers);
  if (!lines) return std::unexpected(std::move(lines.error()));
  PreparedRequest prepared{.request = AccessRequest{.kind = RequestKind::Configuration,
                                                    .items = std::move(*lines),
                                                    .configuration = std::move(*change)},
                           .label = "alteração de configuração"};
  return submit_access_request(chat, context, std::move(prepared), std::move(*reason));
}

approvals::ProposalDispatch register_configure_tool(BotToolService& service, std::shared_ptr<BotChat> chat,
                                                    ConfigurationReaders readers) {
  // Both closures outlive this call, so they share ownership of the readers.
  auto shared = std::make_shared<const ConfigurationReaders>(std::move(readers));
  service.add_tool({"bot_configure", std::string(kConfigureInChat),
                    [chat, shared](const BotToolService& tools, const BotToolContext& context,
                                   const json::Value& arguments) {
                      return propose_configuration(*chat, *shared, tools.bots_root(), context, arguments);
                    }});
  // The dispatch is handed no service when it runs, unlike the row above, so it keeps its own copy
  // of the root.
  const std::filesystem::path root = service.bots_root();
  return approvals::ProposalDispatch{
      [chat = std::move(chat), shared, root](const std::string& bot, const std::string& thread,
                                             const json::Value& proposal) -> std::expected<void, std::string> {
        // A held proposal brings just its two ids; the Thread kind is what gets it past the
        // direct-chat check.
        const BotToolContext context{.kind = BotToolContext::Kind::Thread, .bot_id = bot, .owner_id = thread};
        auto answered = propose_configuration(*chat, *shared, root, context, proposal);
        if (!answered) return std::unexpected(std::move(answered.error()));
        return {};
      }};
}

}  // namespace tarn::bots::tools
