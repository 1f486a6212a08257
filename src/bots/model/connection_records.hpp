#pragma once
// A bot's webhook connections: the record kept in "bot-connections.json", the
// view the UI shows, the actions of `bots_connections` and their answer, and
// the two small pieces the store, the receiver and the headless host share:
// the text a signature covers and the making of a signing secret.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bots/model/catalog_records.hpp"
#include "bots/model/connection_kind.hpp"
#include "bots/model/trigger_records.hpp"
#include "core/json_record.hpp"
#include "error/ipc_error.hpp"

namespace tarn::bots::bot_connections {

using tarn::bots::ConnectionKind;
enum class DeliveryKind { Test, Received };

/// One recent delivery of a connection.
struct ConnectionDelivery {
  std::uint32_t id = 0;
  std::uint32_t at = 0;  // Unix seconds
  DeliveryKind kind = DeliveryKind::Received;
  std::optional<std::string> runId;
  friend bool operator==(const ConnectionDelivery&, const ConnectionDelivery&) = default;
};

/// A connection as the UI sees it; also stored whole inside `Connection`.
struct ConnectionView {
  std::string id;
  std::string relay;
  std::string url;
  std::optional<std::string> localUrl;
  ConnectionKind kind = ConnectionKind::Generic;
  std::optional<std::uint8_t> signingVersion;
  std::string repo;
  bool enabled = false;
  bool tested = false;
  std::vector<ConnectionDelivery> recent;
  // Only ever set to true; absent means false.
  std::optional<bool> shared;
  std::optional<bool> needsRepositoryAccess;
  std::optional<bool> needsReconfiguration;
  friend bool operator==(const ConnectionView&, const ConnectionView&) = default;
};

/// One stored connection of "bot-connections.json".
struct Connection {
  std::string bot;
  std::string incarnation;  // the bot's owner key when the record was made
  std::string token;        // the signing secret; empty in an attached record
  std::uint64_t generation = 0;
  ConnectionView view;
  std::optional<std::string> shared_id;
  std::optional<GitEventGrant> github_grant;
  friend bool operator==(const Connection&, const Connection&) = default;
};
// Test failures print records; the signing secret must never show there.
void PrintTo(const Connection& connection, std::ostream* out);

/// The answer of every connection action.
struct ConnectionUpdate {
  std::vector<ConnectionView> connections;
  std::optional<std::string> signingSecret;  // only right after a secret was made
  // Only while the bot has a local webhook: why the receiver stopped for good,
  // until a create, a test or an enable starts it again.
  std::optional<std::string> receiverStopped;
};

namespace connection_action {
struct List {};
struct Create {
  ConnectionKind kind = ConnectionKind::Generic;
  std::string repo;
  std::string repositoryId;
  std::string publicOrigin;
};
struct ReusableGitHubEvents {
  std::string repositoryId;
};
struct AttachGitHubEvents {
  std::string sourceId;
  std::string repositoryId;
};
struct Test {
  std::string id;
};
struct SetEnabled {
  std::string id;
  bool enabled = false;
};
struct Rotate {
  std::string id;
};
struct Remove {
  std::string id;
};
struct Refresh {
  std::string id;
};
}  // namespace connection_action

/// One request of `bots_connections`, tagged by "action".
struct ConnectionAction
    : std::variant<connection_action::List, connection_action::Create, connection_action::ReusableGitHubEvents,
                   connection_action::AttachGitHubEvents, connection_action::Test, connection_action::SetEnabled,
                   connection_action::Rotate, connection_action::Remove, connection_action::Refresh> {
  using variant::variant;
};

inline constexpr std::string_view kSecretUnavailable = "Could not start the webhook receiver. Check its local port.";
inline constexpr std::string_view kTriggerGone = "This trigger or connection is no longer available.";

/// The bytes a signature covers: "<timestamp>.<body>" with a timestamp, the body alone without.
std::string signed_message(std::optional<std::string_view> timestamp, std::string_view body);

/// 32 bytes of the system's random source as 64 lowercase hexadecimal digits.
std::expected<std::string, error::IpcError> new_signing_secret();

/// The id of the first stored trigger whose rule takes its deliveries from
/// the connection `connection_id`.
std::expected<std::string, error::IpcError> find_trigger_for_source(const std::vector<TriggerView>& views,
                                                                    std::string_view connection_id);

}  // namespace tarn::bots::bot_connections

template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::DeliveryKind> {
  using E = tarn::bots::bot_connections::DeliveryKind;
  static constexpr auto names = enum_names<E>({{E::Test, "test"}, {E::Received, "received"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::ConnectionDelivery> {
  using T = tarn::bots::bot_connections::ConnectionDelivery;
  static constexpr std::string_view name = "ConnectionDelivery";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("at", &T::at), field("kind", &T::kind), field("runId", &T::runId)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::ConnectionView> {
  using T = tarn::bots::bot_connections::ConnectionView;
  static constexpr std::string_view name = "ConnectionView";
  static constexpr std::string_view doc = " One webhook connection of a bot as the connections panel shows it.";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("relay", &T::relay).defaulted(),
      field("url", &T::url),
      field("localUrl", &T::localUrl).omit_empty(),
      field("kind", &T::kind),
      field("signingVersion", &T::signingVersion).omit_empty(),
      field("repo", &T::repo),
      field("enabled", &T::enabled),
      field("tested", &T::tested),
      field("recent", &T::recent),
      field("shared", &T::shared).omit_empty(),
      field("needsRepositoryAccess", &T::needsRepositoryAccess).omit_empty(),
      field("needsReconfiguration", &T::needsReconfiguration).omit_empty()};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::Connection> {
  using T = tarn::bots::bot_connections::Connection;
  static constexpr std::string_view name = "Connection";
  static constexpr auto fields =
      std::tuple{field("bot", &T::bot),
                 field("incarnation", &T::incarnation).defaulted(),
                 field("token", &T::token),
                 field("generation", &T::generation).defaulted(),
                 field("view", &T::view),
                 field("shared_id", &T::shared_id).omit_empty(),
                 field("github_grant", &T::github_grant).omit_empty()};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::ConnectionUpdate> {
  using T = tarn::bots::bot_connections::ConnectionUpdate;
  static constexpr std::string_view name = "ConnectionUpdate";
  static constexpr std::string_view doc =
      " The bot's connections after an action, and a new signing secret shown this once.";
  static constexpr auto fields =
      std::tuple{field("connections", &T::connections), field("signingSecret", &T::signingSecret),
                 field("receiverStopped", &T::receiverStopped).omit_empty()};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::List> {
  static constexpr std::string_view name = "List";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::Create> {
  using T = tarn::bots::bot_connections::connection_action::Create;
  static constexpr std::string_view name = "Create";
  static constexpr auto fields = std::tuple{field("kind", &T::kind), field("repo", &T::repo),
                                            field("repositoryId", &T::repositoryId),
                                            field("publicOrigin", &T::publicOrigin)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::ReusableGitHubEvents> {
  using T = tarn::bots::bot_connections::connection_action::ReusableGitHubEvents;
  static constexpr std::string_view name = "ReusableGitHubEvents";
  static constexpr auto fields = std::tuple{field("repositoryId", &T::repositoryId)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::AttachGitHubEvents> {
  using T = tarn::bots::bot_connections::connection_action::AttachGitHubEvents;
  static constexpr std::string_view name = "AttachGitHubEvents";
  static constexpr auto fields = std::tuple{field("sourceId", &T::sourceId), field("repositoryId", &T::repositoryId)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::Test> {
  using T = tarn::bots::bot_connections::connection_action::Test;
  static constexpr std::string_view name = "Test";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::SetEnabled> {
  using T = tarn::bots::bot_connections::connection_action::SetEnabled;
  static constexpr std::string_view name = "SetEnabled";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("enabled", &T::enabled)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::Rotate> {
  using T = tarn::bots::bot_connections::connection_action::Rotate;
  static constexpr std::string_view name = "Rotate";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::Remove> {
  using T = tarn::bots::bot_connections::connection_action::Remove;
  static constexpr std::string_view name = "Remove";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::connection_action::Refresh> {
  using T = tarn::bots::bot_connections::connection_action::Refresh;
  static constexpr std::string_view name = "Refresh";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_connections::ConnectionAction> {
  static constexpr std::string_view name = "ConnectionAction";
  static constexpr std::string_view doc = " One action of the connections panel on a bot's webhook connections.";
  static constexpr auto tagging = internally_tagged("action");
  static constexpr std::array<std::string_view, 9> names = {
      "list", "create", "reusableGitHubEvents", "attachGitHubEvents", "test", "setEnabled", "rotate", "remove",
      "refresh"};
  static constexpr bool positional = true;
};
