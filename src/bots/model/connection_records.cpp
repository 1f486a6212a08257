/*
 * Builds the signed text and the signing secret of webhook connections, finds the trigger fed by
 * one, and prints a connection with its secret hidden. The functions share no state; the two that
 * can fail return a Storage error with a fixed text.
 */
#include "bots/model/connection_records.hpp"

#include <cstddef>
#include <ostream>

#include "core/random_hex.hpp"

namespace tarn::bots::bot_connections {

void PrintTo(const Connection& connection, std::ostream* out) {
  *out << "Connection{" << connection.bot << ", " << connection.view.id << ", generation " << connection.generation
       << ", " << (connection.token.empty() ? "no secret" : "<secret hidden>") << "}";
}

std::string signed_message(std::optional<std::string_view> timestamp, std::string_view body) {
  if (!timestamp) return std::string(body);
  std::string out;
  // Room for both parts and the dot: "17" and "{}" take 5 bytes and give "17.{}".
  out.reserve(timestamp->size() + 1 + body.size());
  out.append(*timestamp);
  out.push_back('.');
  out.append(body);
  return out;
}

std::expected<std::string, error::IpcError> new_signing_secret() {
  std::string secret = tarn_core::random_hex(32);
  // An empty result must not pass as a secret, because an empty token marks an attached record.
  if (secret.empty()) {
    return std::unexpected(error::IpcError{error::IpcErrorKind::Storage, std::string(kSecretUnavailable)});
  }
  return secret;
}

std::expected<std::string, error::IpcError> find_trigger_for_source(const std::vector<TriggerView>& views,
                                                                    std::string_view connection_id) {
  // List order decides when several triggers share the connection; an empty list ends in the error
  // below.
  for (const TriggerView& view : views) {
    if (view.config.sourceId == connection_id) return view.id;
  }
  return std::unexpected(error::IpcError{error::IpcErrorKind::Storage, std::string(kTriggerGone)});
}

}  // namespace tarn::bots::bot_connections
