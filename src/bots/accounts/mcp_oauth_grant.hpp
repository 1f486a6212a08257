#pragma once
// The grant a Linear or Sentry sign-in ends with: the tokens for the
// provider's hosted MCP server and the client they were issued to. The
// catalogue keeps it as the secret of the connected account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

namespace tarn::bots::catalog_mcp_oauth {

enum class CatalogApp { Linear, Sentry };

struct OAuthGrant {
  CatalogApp app = CatalogApp::Linear;
  std::string access_token;  // a secret
  std::optional<std::int64_t> expires_at;  // Unix seconds; none when the service gave no lifetime
  std::string client_id;
  std::optional<std::string> refresh_token;  // a secret
};

}  // namespace tarn::bots::catalog_mcp_oauth

namespace tarn_core::json {

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::CatalogApp> {
  using E = tarn::bots::catalog_mcp_oauth::CatalogApp;
  static constexpr std::string_view name = "CatalogApp";
  static constexpr auto names = enum_names<E>({{E::Linear, "linear"}, {E::Sentry, "sentry"}});
};

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::OAuthGrant> {
  using R = tarn::bots::catalog_mcp_oauth::OAuthGrant;
  static constexpr std::string_view name = "OAuthGrant";
  static constexpr auto fields =
      std::tuple{field("app", &R::app), field("access_token", &R::access_token), field("expires_at", &R::expires_at),
                 field("client_id", &R::client_id), field("refresh_token", &R::refresh_token)};
};

}  // namespace tarn_core::json
