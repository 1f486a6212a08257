#pragma once
// The endpoint file of a Codex terminal: where the `--codex-tui` wrapper's
// app server listens on loopback and the capability token it takes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace tarn::agents {

struct CodexEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

/// True for exactly 64 hexadecimal digits.
bool valid_capability_token(std::string_view token);

/// The endpoint in the file at `path`; none when it is missing, unreadable,
/// not the record, port 0 or a token that is not 64 hexadecimal digits.
std::optional<CodexEndpoint> read_endpoint(const std::filesystem::path& path);

/// Whether `read_endpoint` gives an endpoint.
bool endpoint_ready(const std::filesystem::path& path);

}  // namespace tarn::agents

template <>
struct tarn_core::json::Mapping<tarn::agents::CodexEndpoint> {
  using T = tarn::agents::CodexEndpoint;
  static constexpr std::string_view name = "Endpoint";
  static constexpr auto fields = std::tuple{field("port", &T::port), field("token", &T::token)};
};
