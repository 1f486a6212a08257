/*
 * Passes one catalogue request from the UI to the shared CatalogService and returns the whole view
 * or a refusal. The setup function must have registered the service before the command runs. It
 * leaves the service's grants_changed hook unset, so the command tests the hook before calling it.
 */
#include "bots/commands/catalog_commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bots/accounts/catalog_requests.hpp"
#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/github_transport.hpp"
#include "bots/model/catalog_requests.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using bot_catalog::CatalogService;

std::expected<CatalogView, error::IpcError> bots_catalog(std::optional<std::string> bot_id, CatalogRequest request,
                                                         ipc::State<CatalogService> service) {
  auto view = bot_catalog::run_catalog_request(*service, bot_id, request);
  // Returns at once, so a refused request does not reach the re-check below.
  if (!view) return std::unexpected(error::IpcError{error::IpcErrorKind::ChangeRefused, std::move(view.error())});
  // Connections that rely on a changed grant are looked at before the answer goes.
  if (bot_catalog::changes_grants(request) && service->grants_changed) service->grants_changed();
  return std::move(*view);
}

}  // namespace

constinit const ipc::CommandEntry kBotsCatalogCommand = ipc::command<&bots_catalog>(
    {.name = "bots_catalog",
     .args = {"bot_id", "request"},
     .run = ipc::RunMode::Blocking,
     .doc = "Runs one request of the connector catalogue for the profile, or for one bot, and answers the whole\n"
            "catalogue. Sign-ins and grants wait on the provider, so it runs off the main thread.",
     .main_window_only = "Open the bot in Tarn to manage its connections."});

void setup_bot_catalog(AppHandle& app, const std::filesystem::path& bots_root) {
  auto state = app.state.try_get<bot_catalog::CatalogState>();
  // A state registered earlier is reused, so that the service works on the same accounts as its
  // other holders.
  if (!state) {
    state = std::make_shared<bot_catalog::CatalogState>(bots_root);
    app.state.manage(state);
  }
  // The app already holds the state, so moving this pointer gives up only the local share.
  app.state.manage(std::make_shared<CatalogService>(std::move(state), app.runtime, broker_platform()));
}

}  // namespace tarn::bots
