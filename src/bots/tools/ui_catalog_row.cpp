/*
 * Registers the catalogue lookup as a bot tool; its handler passes on whether the call comes from
 * a direct chat and returns the lookup's result unchanged.
 */
#include "bots/tools/ui_catalog_row.hpp"

#include "bots/tools/ui_catalog.hpp"

namespace tarn::bots::tools {

void add_ui_catalog_tool(BotToolService& service) {
  service.add_tool({"bot_ui_catalog", std::string("O catálogo de UI pertence ao chat direto."),
                    [](const BotToolService&, const BotToolContext& context, const tarn_core::json::Value& arguments) {
                      return read_ui_catalog(context.direct_chat(), arguments);
                    }});
}

}  // namespace tarn::bots::tools
