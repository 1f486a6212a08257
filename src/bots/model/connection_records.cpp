#include "bots/model/connection_records.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <ostream>

namespace tarn::bots::bot_connections {

void PrintTo(const Connection& connection, std::ostream* out) {
  *out << "Connection{" << connection.bot << ", " << connection.view.id << ", generation " << connection.generation
       << ", " << (connection.token.empty() ? "no secret" : "<secret hidden>") << "}";
}

std::string signed_message(std::optional<std::string_view> timestamp, std::string_view body) {
  if (!timestamp) return std::string(body);
  std::string out;
  out.reserve(timestamp->size() + 1 + body.size());
  out.append(*timestamp);
  out.push_back('.');
  out.append(body);
  return out;
}

std::expected<std::string, error::IpcError> new_signing_secret() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      return std::unexpected(error::IpcError{error::IpcErrorKind::Storage, std::string(kSecretUnavailable)});
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  secret.reserve(64);
  for (unsigned char byte : bytes) {
    secret += kDigits[byte >> 4];
    secret += kDigits[byte & 0xf];
  }
  return secret;
}

std::expected<std::string, error::IpcError> find_trigger_for_source(const std::vector<TriggerView>& views,
                                                                    std::string_view connection_id) {
  for (const TriggerView& view : views) {
    if (view.config.sourceId == connection_id) return view.id;
  }
  return std::unexpected(error::IpcError{error::IpcErrorKind::Storage, std::string(kTriggerGone)});
}

}  // namespace tarn::bots::bot_connections
