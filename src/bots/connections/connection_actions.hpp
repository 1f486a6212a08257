#pragma once
// What can be done with one bot's webhook connections: list, create, find and
// share a GitHub event webhook, send a signed test, enable or pause, rotate
// the secret, remove and refresh. Every action works on the connections of
// the bot under its current owner key only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bots/connections/connection_store.hpp"
#include "bots/model/catalog_records.hpp"
#include "bots/model/connection_records.hpp"

namespace tarn::bots::bot_connections {

/// Records the file may hold, all bots together.
inline constexpr std::size_t kMaxConnections = 24;

inline constexpr std::string_view kReceiverStopped = "The bot receiver isn't running.";
inline constexpr std::string_view kGrantFirst = "Grant this bot access to that repository first.";
inline constexpr std::string_view kBadOrigin = "Enter an HTTPS public origin, without a path.";
inline constexpr std::string_view kBadRepository = "Enter the GitHub repository as owner/repository.";
inline constexpr std::string_view kTooMany = "Remove an existing connection before adding another.";
inline constexpr std::string_view kManageFromSource = "Manage this shared webhook from its original connection.";
inline constexpr std::string_view kFormerRelay =
    "This webhook used the former relay, which Tarn no longer contacts. Remove it and create a new local webhook, "
    "then update the sender.";
inline constexpr std::string_view kConnectRepository = "Connect the repository before enabling this webhook.";
inline constexpr std::string_view kTestFirst = "Test the local webhook before enabling it.";
inline constexpr std::string_view kChangedDuringTest = "The webhook changed during its test. Try again.";
inline constexpr std::string_view kTestMissed = "The local webhook test did not reach this bot's receiver.";

/// Whether the local webhook receiver runs, and on which port; when it does
/// not, why it stopped for good, if it did.
struct ReceiverState {
  bool running = false;
  std::uint16_t port = 0;
  std::optional<std::string> stopped;
};

/// Carries out one action for the bot under `owner`; answers its views, and a
/// secret made by create or rotate.
Result<ConnectionUpdate> apply_connection_action(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                                 const ConnectionAction& action, ReceiverState receiver);

struct NewConnection {
  std::string id;
  std::string secret;
};

/// Checks the public origin and the repository, then adds a paused, untested
/// connection with a fresh secret. Stale records of the bot (another owner
/// key) are dropped in the same save.
Result<NewConnection> create_connection(ConnectionStore& store, std::string_view bot, std::string_view owner,
                                        ConnectionKind kind, std::string_view repo,
                                        std::optional<GitEventGrant> grant, std::string_view public_origin,
                                        std::uint16_t port);

/// Posts a signed test to the local receiver for an own local effective record; passes on status 204 only.
Result<void> send_test_delivery(const ConnectionStore& store, const Connection& effective, std::uint16_t port);

}  // namespace tarn::bots::bot_connections
