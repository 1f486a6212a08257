#pragma once
// `--bot-host webhook`: adds one signed webhook and its report rule to an
// enrolled bot of the host, tests it through the receiver and enables both.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"

namespace tarn::bots::trigger_headless {

/// Shows the setup's lines; answers why they could not be shown, or none.
using ShowSetup = std::function<std::optional<std::string>(std::string_view lines)>;

/// Sets the webhook up and hands `show` its lines: the local URL, the public
/// one when it differs, how deliveries are signed, and the signing secret,
/// which is shown only there. A failure after the connection was made, the
/// lines not shown included, removes the rule and the connection again, so no
/// enabled webhook is left whose secret nobody saw.
HostResult<void> bot_host_webhook(BotHost& host, std::string_view bot, const std::filesystem::path& config,
                                  const ShowSetup& show);

}  // namespace tarn::bots::trigger_headless
