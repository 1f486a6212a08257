#pragma once
// The check of the ID token that comes with every token answer: an RS256 JWT
// signed by a key of the sign-in service's published set, for this client,
// from the service's origin, not expired.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/chatgpt_records.hpp"

namespace tarn::bots::chatgpt_login {

/// Seconds a token counts as unexpired past its `exp`, and valid before its
/// `nbf`, for clocks a little apart.
inline constexpr std::int64_t kClockSkewSeconds = 60;

/// The account the token names, or the first failing check's reason.
std::expected<Identity, std::string> check_id_token(std::string_view token, const Jwks& keys,
                                                    std::string_view client_id,
                                                    std::optional<std::string_view> expected_nonce,
                                                    std::int64_t now);

/// The same for a refreshed token, whose nonce is not looked at.
inline std::expected<Identity, std::string> check_refreshed_id_token(std::string_view token, const Jwks& keys,
                                                                     std::string_view client_id, std::int64_t now) {
  return check_id_token(token, keys, client_id, std::nullopt, now);
}

}  // namespace tarn::bots::chatgpt_login
