/*
 * Turns typed text into a normalised web address: it trims, refuses inner white space, picks a
 * scheme where none is given, and leaves the rest to parse_url. Trimming and the inner scan share
 * one white-space test, so they cannot disagree. Every refusal is the same InvalidAddress error.
 */
#include "browser/address_check.hpp"

#include <cstddef>

#include "base/url.hpp"

namespace tarn::browser {
namespace {

// The length in bytes of the Unicode white-space character at `at`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // Past the end this gives 0, which matches no pattern below, so a sequence cut short counts as
  // no white space.
  auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
  // U+0085 and U+00A0.
  if (b0 == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (b0 == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;  // U+1680
  if (b0 == 0xe2 && byte(1) == 0x80) {
    const unsigned b2 = byte(2);
    // U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) return 3;
  }
  if (b0 == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
  if (b0 == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trimmed(std::string_view text) {
  while (std::size_t length = white_space_at(text, 0)) text.remove_prefix(length);
  for (bool more = true; more;) {
    more = false;
    // Finds a character from its end by trying each length: for "a\xC2\xA0", one byte (A0) matches
    // nothing, two bytes (C2 A0) match with length 2 and are cut.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (white_space_at(text, text.size() - length) == length) {
        text.remove_suffix(length);
        more = true;
        break;
      }
    }
  }
  return text;
}

bool is_local_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

std::expected<std::string, BrowserError> check_address(std::string_view raw) {
  const std::string_view text = trimmed(raw);
  if (text.empty()) return std::unexpected(BrowserError{BrowserError::Kind::InvalidAddress});
  // Stepping by single bytes is enough, because no UTF-8 continuation byte can start a match.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_at(text, i) != 0) return std::unexpected(BrowserError{BrowserError::Kind::InvalidAddress});
  }
  // Has to come before the scheme check, which would refuse it.
  if (text == "about:blank") return std::string(text);

  std::string candidate;
  if (text.find("://") != std::string_view::npos) {
    candidate = text;
  } else {
    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    // A port's colon comes after an IPv6 address's closing bracket, so the
    // bracketed host alone ("[::1]") is a host, not a host and a port.
    const std::size_t bracket = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
    // For "localhost:3000/app" the authority is "localhost:3000" and the host "localhost". With no
    // colon, substr takes the whole authority.
    const std::size_t colon =
        bracket == std::string_view::npos ? authority.rfind(':') : authority.find(':', bracket);
    const std::string_view host = authority.substr(0, colon);
    if (is_local_host(host)) {
      candidate = "http://" + std::string(text);
    } else if (text.find('.') != std::string_view::npos) {
      // The dot may be anywhere in the text, so "intranet/index.html" passes while "intranet" does
      // not.
      candidate = "https://" + std::string(text);
    } else {
      return std::unexpected(BrowserError{BrowserError::Kind::InvalidAddress});
    }
  }

  auto url = parse_url(candidate);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return std::unexpected(BrowserError{BrowserError::Kind::InvalidAddress});
  return url->href();
}

}  // namespace tarn::browser
