/*
 * Reads, checks, writes and removes the key file. Only writing applies checked_key; reading asks
 * just for UTF-8 text that is not blank once trimmed.
 */
#include "bots/engines/jev/jev_key.hpp"

#include <system_error>
#include <utility>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::jev {

namespace text = tarn_core::text;

std::optional<std::string> read_key_file(const std::filesystem::path& file) {
  auto read = read_text_file(file);
  if (!read || !text::is_utf8(*read)) return std::nullopt;
  const auto key = text::trim_unicode(*read);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::expected<std::string, std::string> checked_key(std::string_view key) {
  const auto trimmed = text::trim_unicode(key);
  const auto refused = std::unexpected(std::string(kKeyRefused));
  if (trimmed.empty()) return refused;
  std::size_t at = 0;
  std::size_t count = 0;
  // Each pass decodes one code point and moves `at` past it, so the limit counts characters, not
  // bytes: 512 two-byte letters pass at 1024 bytes, and the 513th is refused.
  while (at < trimmed.size()) {
    const auto c = text::decode_code_point(trimmed, at);
    if (!c || text::is_unicode_space(*c) || text::is_control(*c) || ++count > kMaxKeyChars) return refused;
  }
  return std::string(trimmed);
}

std::expected<void, std::string> write_key_file(const std::filesystem::path& file, std::string_view key) {
  auto checked = checked_key(key);
  // A refused key leaves here, before the file is touched, so the key saved earlier stays.
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto written = write_private(file, *checked); !written) return std::unexpected(folder_error(written.error()));
  return {};
}

std::expected<void, std::string> remove_key_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(folder_error(ec.message()));
  return {};
}

}  // namespace tarn::bots::jev
