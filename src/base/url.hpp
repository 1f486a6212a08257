#pragma once
// Absolute web addresses parsed and written the way browsers do: the special
// schemes (http, https, ws, wss, ftp, file) with their hosts, IPv4 and IPv6
// forms and default ports, and other schemes with opaque hosts and paths.
// There is no base address, so relative references fail. Hosts in other
// scripts are converted to their ASCII (punycode) form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class UrlError {
  NoScheme,        // no "scheme:" at the start
  NoHost,          // a special scheme without a host
  InvalidHost,     // a forbidden character, an empty host, a bad opaque host
  InvalidIpv4,     // a host that ends in a number but is no IPv4 address
  InvalidIpv6,     // a bracketed host that is no IPv6 address
  InvalidPort,     // a port that is not digits or above 65535
};

/// The error's text, lower case without a full stop.
std::string url_error_message(UrlError error);

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: "[…]" for IPv6, dotted for IPv4
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::vector<std::string> path;  // segments; one opaque element when opaque_path
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  /// The whole address in its normal form.
  std::string href() const;
  /// The path as written in the address ("/a/b", or the opaque path).
  std::string pathname() const;
  friend bool operator==(const Url&, const Url&) = default;
};

/// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

/// The absolute address in `input` (UTF-8), or why it is none.
std::expected<Url, UrlError> parse_url(std::string_view input);

/// `text` with each "%XX" escape as its byte; a "%" without two hex digits
/// stays. With `plus_is_space` (form encoding) a "+" is a space, else itself.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace tarn
