/*
 * Checks deliveries against the secret of the connection they name, and tells whether any stored
 * connection needs the local receiver. verify_delivery takes the key from the store's signing
 * cache and passes it to verify_signature, which rebuilds the signed message, computes the
 * expected digest and compares it with the one received. refresh_receiver_table fills that cache
 * from the connections file. The two functions that read the file hold the store's file lock while
 * they do so; the signature path takes no lock of its own.
 */
#include "bots/webhooks/delivery_check.hpp"

#include <openssl/crypto.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <system_error>

#include "bots/connections/delivery_signature.hpp"
#include "bots/model/connection_records.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

// The signing cache keeps exactly these records.
bool served_here(const bot_connections::Connection& record) {
  // A record with a shared_id listens on another connection's hook, so it does not count even if
  // it has a local URL.
  return !record.shared_id && record.view.localUrl.has_value();
}

std::optional<std::uint64_t> timestamp_value(std::string_view text) {
  // Twelve digits at most keep the value below 10^12, so the loop cannot overflow 64 bits and
  // needs no check for it.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool digits_to_bytes(std::string_view hex, Signature& out) {
  if (hex.size() != out.size() * 2) return false;
  // Expects lowercase hex and does not check it: '7' gives 7 and 'f' gives 15, so "7f" becomes
  // 0x7f.
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> refresh_receiver_table(bot_connections::ConnectionStore& store) {
  // The lock covers both the read and the rebuild, so no writer that takes it can change the file
  // in between and leave the cache behind.
  std::lock_guard hold(store.file_lock());
  auto all = bot_connections::read_connections_file(store);
  if (!all) return std::unexpected(all.error().message);
  store.rebuild_signing_cache(*all);
  return {};
}

std::expected<bool, std::string> has_receiver_connections(const bot_connections::ConnectionStore& store) {
  std::lock_guard hold(store.file_lock());
  auto all = bot_connections::read_connections_file(store);
  if (!all) return std::unexpected(all.error().message);
  for (const bot_connections::Connection& record : *all) {
    if (served_here(record)) return true;
  }
  return false;
}

bool timestamp_in_window(std::uint64_t sent, std::int64_t now) {
  if (now < 0) return false;
  const std::uint64_t clock = static_cast<std::uint64_t>(now);
  // Unsigned subtraction would wrap, so the smaller is taken from the larger: sent 1000 at clock
  // 700 is 300 apart and passes, at clock 699 it is 301 and fails.
  const std::uint64_t apart = clock > sent ? clock - sent : sent - clock;
  return apart <= static_cast<std::uint64_t>(kTimestampWindow);
}

bool verify_signature(std::string_view secret, std::optional<std::uint8_t> version,
                      std::optional<std::string_view> timestamp, std::string_view body, const Signature& signature) {
  std::string message;
  if (version && *version != 1) {
    if (*version != 2 || !timestamp) return false;
    auto sent = timestamp_value(*timestamp);
    if (!sent) return false;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (!timestamp_in_window(*sent, now)) return false;
    message = bot_connections::signed_message(timestamp, body);
  } else {
    // A timestamp sent along is ignored here, because this signature does not cover it.
    message = bot_connections::signed_message(std::nullopt, body);
  }
  Signature expected{};
  // A digest text that is not 64 characters long fails here, so the zero-filled array is never
  // compared.
  if (!digits_to_bytes(bot_connections::delivery_signature(secret, message), expected)) return false;
  // The comparison takes the same time wherever the first differing byte is.
  return CRYPTO_memcmp(expected.data(), signature.data(), signature.size()) == 0;
}

DeliveryCheck verify_delivery(const bot_connections::ConnectionStore& store, std::string_view id,
                              const Signature& signature, std::optional<std::string_view> timestamp,
                              std::string_view body) {
  auto key = store.signing_key(id);
  if (!key) return DeliveryCheck::Unknown;
  return verify_signature(key->token, key->version, timestamp, body, signature) ? DeliveryCheck::Verified
                                                                              : DeliveryCheck::BadSignature;
}

}  // namespace tarn::bots::trigger_webhook_receiver
