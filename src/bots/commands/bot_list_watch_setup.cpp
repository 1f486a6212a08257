/*
 * Starts the bot folder watch and hands it to the app state, which keeps it alive after this
 * function returns.
 */
#include "bots/commands/bot_list_watch_setup.hpp"

#include <memory>
#include <utility>

#include "bots/commands/bot_event_emitters.hpp"
#include "bots/store/bot_list_watch.hpp"
#include "bots/store/bots_root.hpp"
#include "core/log.hpp"

namespace tarn::bots {

void setup_bot_list_watch(AppHandle& app) {
  auto root = app.state.try_get<BotsRoot>();
  // BotsRoot must be registered beforehand; otherwise no watch starts and nothing is logged.
  if (!root) return;
  auto watch = BotListWatch::start(root->path, connections_notifier(app));
  if (!watch) {
    tarn_core::log::warn("tarn_ide_lib::bots::bot_list_watch", "{}; the bot list shows what this window changes only",
                         watch.error());
    return;
  }
  app.state.manage(std::shared_ptr<BotListWatch>(std::move(*watch)));
}

}  // namespace tarn::bots
