#pragma once
// The connector catalogue as the UI reaches it: one command that carries a
// catalogue request and answers the whole catalogue.

#include <filesystem>

#include "base/app_handle.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsCatalogCommand;

/// Registers the catalogue state on `bots_root`/bot-catalog-accounts.json and
/// the catalogue service over it.
void setup_bot_catalog(AppHandle& app, const std::filesystem::path& bots_root);

}  // namespace tarn::bots
