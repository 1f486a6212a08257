/*
 * Gives the hub side its token and agent processes the address to reach it. load_or_create_token
 * keeps one token per folder across runs, and endpoint_from_env reads the variables that carry
 * socket, token and door. Text from either source must pass is_utf8 first; a value that fails is
 * treated as missing.
 */
#include "core/agents/hub_address.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "core/private_file.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::agents::hub_address {
namespace {

// An unset variable and one with malformed bytes both give none, but an empty one gives an empty
// string, which the callers judge for themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Decodes each sequence to its code point, since the bit patterns alone would admit forbidden
// values. For é, bytes C3 A9, the lead gives 3 and the next byte makes it (3 << 6) | 0x29 = 0xE9,
// above the two-byte minimum of 0x80.
bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, point = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, point = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, point = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte; the check keeps the loop below from
    // reading past the end of a cut-off sequence.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (point < kMin[extra] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string load_or_create_token(const std::filesystem::path& folder) {
  const auto path = folder / kTokenFile;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      const std::string content = text.str();
      // Malformed or blank content falls through to a new token, which then replaces the file.
      if (is_utf8(content)) {
        if (auto kept = text::trim(content); !kept.empty()) return std::string(kept);
      }
    }
  }
  std::string token = boost::uuids::to_string(boost::uuids::random_generator()());
  if (auto saved = private_file::write_private_file(path, token); !saved) {
    log::error("tarn_core::agents::hub_address",
               "the hub token could not be saved, so agents need a restart after this run: {}: {}",
               saved.error().path.string(), saved.error().code.message());
  }
  return token;
}

std::optional<HubEndpoint> endpoint_from_env() {
  auto token = env_text(kTokenVar);
  if (!token || token->empty()) return std::nullopt;
  auto socket = env_text(kSocketVar);
  // Only a missing socket is refused here; an empty path passes and fails later in
  // hub_client::exchange as Failure::Connect.
  if (!socket) return std::nullopt;
  return HubEndpoint{std::move(*socket), std::move(*token), env_text(kDoorVar).value_or(std::string())};
}

std::optional<std::string> session_id_from_env() { return env_text(kSessionIdVar); }

}  // namespace tarn_core::agents::hub_address
