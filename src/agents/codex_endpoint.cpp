/*
 * Reads a terminal's endpoint file and accepts it only as a whole, so callers get a usable port
 * and a well-formed token or nothing.
 */
#include "agents/codex_endpoint.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarn::agents {

bool valid_capability_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<CodexEndpoint> read_endpoint(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  // An empty file leaves the text empty, which is not a JSON record and so ends as none below.
  text << file.rdbuf();
  auto endpoint = tarn_core::json::from_json<CodexEndpoint>(text.str());
  if (!endpoint || endpoint->port == 0 || !valid_capability_token(endpoint->token)) return std::nullopt;
  return std::move(*endpoint);
}

bool endpoint_ready(const std::filesystem::path& path) { return read_endpoint(path).has_value(); }

}  // namespace tarn::agents
