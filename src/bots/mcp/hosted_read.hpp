#pragma once
// A Linear or Sentry connection read as one call of one read-only tool of
// the provider's hosted MCP server, with the connection's access token. The
// grant, the operation and the size of the arguments are checked before.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::mcp {

inline constexpr std::chrono::seconds kHostedListTime{5};
inline constexpr std::chrono::seconds kHostedCallTime{25};

inline constexpr std::string_view kHostedNotAvailable = "This read operation is not available for this account.";
inline constexpr std::string_view kHostedNotReadOnly = "The service does not declare this operation read-only.";
inline constexpr std::string_view kHostedCallFailed =
    "The connector could not read this data. Check the account connection.";

/// The two hosted servers' addresses: their origins and "/mcp".
std::string linear_mcp_address();
std::string sentry_mcp_address();

/// What one read needs; the job owns it.
struct HostedReadInput {
  std::filesystem::path bot_folder;
  std::string token;
  std::string operation;
  tarn_core::json::Value arguments = tarn_core::json::Object{};
  bool sentry = false;
};

/// The bot's answer text, or the error text for it. Blocks for up to about 30 seconds.
std::expected<std::string, std::string> hosted_connector_read(const std::filesystem::path& bot_folder,
                                                              std::string_view address, std::string_view token,
                                                              std::string_view operation,
                                                              const tarn_core::json::Value& arguments);

/// The read on the provider's own server.
std::expected<std::string, std::string> hosted_read_job(HostedReadInput input);

}  // namespace tarn::bots::mcp
