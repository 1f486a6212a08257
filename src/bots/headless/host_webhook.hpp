#pragma once
// `--bot-host webhook`: adds one signed webhook and its report rule to an
// enrolled bot of the host, tests it through the receiver and enables both.

#include <filesystem>
#include <string>
#include <string_view>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_error.hpp"

namespace tarn::bots::trigger_headless {

/// The lines to print: the local URL, the public one when it differs, how
/// deliveries are signed, and the signing secret, which is shown only here.
/// A failure after the connection was made removes the rule and the connection again.
HostResult<std::string> bot_host_webhook(BotHost& host, std::string_view bot, const std::filesystem::path& config);

}  // namespace tarn::bots::trigger_headless
