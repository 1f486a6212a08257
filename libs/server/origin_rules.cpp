/*
 * Decides whether an origin string is acceptable by splitting it and testing characters, without
 * running git or looking anything up. check_origin first bars spaces, control bytes, non-ASCII
 * bytes and a few special characters from the whole string, then picks the form by prefix: https
 * and ssh URLs go to url_origin, and the rest must have the short form. Both routes end in the
 * same host and path validators, so a rule changed there applies to both.
 */
#include "server/origin_rules.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace tarn_server::checkout {

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for empty text as well, so valid_ssh_user and valid_host test for emptiness themselves.
bool name_chars(std::string_view text) {
  for (char c : text) {
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The authority of a "scheme://" origin, read the way a URL parser reads it:
// user info before the "@", then the host and an optional decimal port.
bool url_origin(std::string_view origin, std::string_view scheme) {
  const std::string_view rest = origin.substr(scheme.size() + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t at = authority.find('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    // One user name and nothing else: a second "@" or a password is refused.
    if (scheme != "ssh" || authority.find('@', at + 1) != std::string_view::npos) return false;
    if (!valid_ssh_user(authority.substr(0, at))) return false;
    host_port = authority.substr(at + 1);
  }
  // A trailing ":" is refused here because further down an empty port means that none was given.
  if (host_port.empty() || host_port.front() == '-' || host_port.back() == ':') return false;
  std::string_view host = host_port;
  std::string_view port;
  if (host_port.front() == '[') {
    // An IPv6 address contains colons itself, so the port is looked for only after the "]":
    // "[::1]:22" gives host "[::1]" and port "22".
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    host = host_port.substr(0, close + 1);
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (!valid_host(host)) return false;
  if (!port.empty()) {
    std::uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so value stays at or below 655359 and a long run of digits cannot
      // wrap around.
      if (value > 65535) return false;
    }
    if (value == 0) return false;
  }
  return valid_origin_path(rest.substr(slash + 1));
}

}  // namespace

bool valid_ssh_user(std::string_view user) { return !user.empty() && user.front() != '-' && name_chars(user); }

bool valid_host(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    const std::string inner(host.substr(1, host.size() - 2));
    unsigned char address[16];
    return ::inet_pton(AF_INET6, inner.c_str(), address) == 1;
  }
  if (!name_chars(host)) return false;
  for (char c : host) {
    if (is_alnum(c)) return true;
  }
  return false;
}

bool valid_origin_path(std::string_view path) {
  bool some = false;
  std::size_t at = 0;
  // The "<=" also visits the empty piece after a final "/". Empty pieces are allowed, as in
  // "a//b/", but a path made only of them returns false.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, end - at);
    if (piece == "." || piece == "..") return false;
    for (char c : piece) {
      if (!is_alnum(c) && c != '+' && c != '-' && c != '.' && c != '_' && c != '~') return false;
    }
    if (!piece.empty()) some = true;
    at = end + 1;
  }
  return some;
}

bool check_origin(std::string_view origin) {
  if (origin.empty() || origin.size() > 2048) return false;
  for (char c : origin) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e || c == '#' || c == '%' || c == '?' || c == '\\') return false;
  }
  if (origin.starts_with("https://")) return url_origin(origin, "https");
  if (origin.starts_with("ssh://")) return url_origin(origin, "ssh");
  // The first colon splits host from path, so a bracketed IPv6 host fails in the short form: its
  // host part would be just "[".
  const std::size_t colon = origin.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view before = origin.substr(0, colon);
  const std::size_t at = before.find('@');
  if (at == std::string_view::npos) return false;
  return valid_ssh_user(before.substr(0, at)) && valid_host(before.substr(at + 1)) &&
         valid_origin_path(origin.substr(colon + 1));
}

}  // namespace tarn_server::checkout
