/*
 * Parses an address by the rules browsers follow (the WHATWG URL standard) and writes it back in
 * normalised form. parse_url cleans the input, then walks it with one state machine that fills a
 * Url part by part; host text goes to parse_host, which chooses between IPv6, IPv4, domain and
 * opaque hosts. Characters are percent-encoded while the parts are filled, so pathname and href
 * only join stored text. The first error ends the parse, and no partly filled Url is returned.
 */
#include "base/url.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include <idn2.h>

namespace tarn {
namespace {

// Bytes are widened through unsigned char to 0..255 before they are compared with this, so no
// input byte can pass for the end.
constexpr int kEnd = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts. Setting bit 0x20 folds the case: 'F' becomes 'f', which
// gives 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The byte sets that are written as %XX in each part of an address.
bool in_c0_set(unsigned char b) { return b < 0x20 || b > 0x7e; }
bool in_fragment_set(unsigned char b) {
  return in_c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
// The query, path and userinfo sets each contain the one before. '%' is in none of them, so an
// escape already in the input stays as it is: "%20" does not become "%2520".
bool in_query_set(unsigned char b) {
  return in_c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
// The apostrophe is escaped only in the queries of special schemes.
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= ']') || b == '|';
}

// Works byte by byte, so a character beyond ASCII yields one escape for each of its UTF-8 bytes:
// "é" (C3 A9) becomes "%C3%A9".
template <typename Set>
void append_encoded(std::string& out, char c, Set in_set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  if (in_set(b)) {
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 0xf];
  } else {
    out += c;
  }
}

template <typename Set>
std::string encoded(std::string_view text, Set in_set) {
  std::string out;
  for (char c : text) append_encoded(out, c, in_set);
  return out;
}

// Input arrives as bytes; malformed UTF-8 becomes U+FFFD as a decoder would
// make it, so what is written back out is always valid UTF-8.
std::string valid_utf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // The range for the second byte alone. The narrower bounds below rule out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xbf;
    if (b < 0x80) length = 1;
    else if (b >= 0xc2 && b <= 0xdf) length = 2;
    else if (b >= 0xe0 && b <= 0xef) {
      length = 3;
      if (b == 0xe0) low = 0xa0;
      if (b == 0xed) high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      length = 4;
      if (b == 0xf0) low = 0x90;
      if (b == 0xf4) high = 0x8f;
    }
    // Counts the bytes that form a valid start of a sequence; 0 means that the first byte cannot
    // begin one.
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + good]);
      if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xbf)) break;
      ++good;
    }
    if (length != 0 && good == length) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // A broken sequence is replaced as one unit and the byte that broke it is read again: E2 82
      // 41 gives one U+FFFD and then "A". At least one byte is consumed, so the loop ends.
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

bool forbidden_in_host(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the host check because it runs on decoded text: a '%' still there comes from an
// escaped or a stray percent sign.
bool forbidden_in_domain(char c) {
  const auto b = static_cast<unsigned char>(c);
  return forbidden_in_host(c) || b < 0x20 || c == '%' || b == 0x7f;
}

// One dotted part of an IPv4 address: decimal, "0x" hex or leading-zero
// octal. Values past 2^32 are held at a ceiling; they fail either way.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // A bare "0x" leaves no digits and counts as 0. A single "0" is too short for either prefix
    // and stays decimal.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    // A digit outside the radix spoils the whole part: "08" is octal by its leading zero, so it is
    // no number.
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Held at 2^40, the next step stays below 2^45, so no count of digits can wrap the sum round
    // to a small, valid number.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Returns at least one part, so callers may use back() at once; an empty host gives one empty
// part, and "a.b." ends in an empty one. The parts are views into the host's text.
std::vector<std::string_view> dotted_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored. A last part of
// digits counts even when it is no valid number, so "a.09" goes to ipv4_host and fails there
// instead of passing as a name.
bool ends_in_number(std::string_view host) {
  auto parts = dotted_parts(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> ipv4_host(std::string_view host) {
  auto parts = dotted_parts(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::unexpected(UrlError::InvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4);
  }
  const std::size_t leading = numbers.size() - 1;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (4 - leading)))) return std::unexpected(UrlError::InvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xff);
  }
  return out;
}

// Reads the text between the brackets into eight 16-bit pieces, moves the pieces after a "::" to
// the end, then writes the shortest form in lower case with the brackets put back.
std::expected<std::string, UrlError> ipv6_host(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEnd; };
  const auto fail = std::unexpected(UrlError::InvalidIpv6);
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The "::" itself takes up one piece, so it stands for at least one zero. compress holds the
    // index of the first piece after it.
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return fail;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of both gaps open.
      if (compress) return fail;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0 || piece > 6) return fail;
      // The digits were read as hex, so step back and read them again as decimal.
      p -= length;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail;
          ++p;
        }
        if (!is_digit(at(p))) return fail;
        int part = -1;
        while (is_digit(at(p))) {
          const int digit = at(p) - '0';
          // A part that starts with 0 may have no further digit, so "01" is refused here, unlike
          // in a plain IPv4 host.
          if (part == 0) return fail;
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // An address may end in "::" but not in a single colon.
      if (at(p) == kEnd) return fail;
    } else if (at(p) != kEnd) {
      return fail;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after the "::" to the end, last one first; the zeros they change
    // places with fill the gap. For "::1", compress is 1 and piece is 2, so one swap takes the 1
    // from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> longest;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison keeps
  // the first of two equal runs.
  std::size_t longest_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest_length) {
      longest = i;
      longest_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (longest && i == *longest) {
      // After the first piece the previous one has already written a colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      i += longest_length - 1;
      continue;
    }
    std::string hex;
    // Drops leading zeros but writes at least one digit, so a zero piece gives "0".
    for (unsigned v = address[i]; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), digits[v & 0xf]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// UTS #46 processing as browsers do it: non-transitional, without the STD3
// rules (the forbidden-character check that follows is the URL's own).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(domain.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) return std::nullopt;
  // The string belongs to libidn2, so it is copied before it is freed.
  std::string out(ascii);
  idn2_free(ascii);
  return out;
}

// Takes the host without its port. The order of the steps for a special scheme matters: escapes
// are decoded and the name is mapped to ASCII before the forbidden characters are looked for, so
// "a%2Fb" is refused for its slash. Only then is a numeric ending tested, so "%31.1" is read as
// 1.1 and becomes 1.0.0.1.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlError::InvalidIpv6);
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  // Other schemes keep the host as written, case and escapes included. An empty host is allowed
  // here.
  if (!special) {
    for (char c : input) {
      if (forbidden_in_host(c)) return std::unexpected(UrlError::InvalidHost);
    }
    return encoded(input, in_c0_set);
  }
  std::string domain = percent_decode(input, false);
  // Only names with other than ASCII characters are converted: "bücher.de" becomes
  // "xn--bcher-kva.de". Plain names are just put in lower case.
  if (!is_ascii(domain)) {
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(UrlError::InvalidHost);
    domain = std::move(*ascii);
  }
  for (char& c : domain) c = lower(c);
  if (domain.empty()) return std::unexpected(UrlError::InvalidHost);
  for (char c : domain) {
    if (forbidden_in_domain(c)) return std::unexpected(UrlError::InvalidHost);
  }
  if (ends_in_number(domain)) return ipv4_host(domain);
  return domain;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool is_normal_drive_letter(std::string_view text) { return is_drive_letter(text) && text[1] == ':'; }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The path buffer keeps escapes as typed, so the escaped spellings of a dot must count too, in
// either case; otherwise "%2e%2e" would remain as an ordinary segment.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string folded;
  for (char c : s) folded += lower(c);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normal_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// What the character at the current position is read as. parse_url moves through these roughly in
// the order of an address's parts, skipping those the scheme does not use.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

std::string url_error_message(UrlError error) {
  switch (error) {
    case UrlError::NoScheme: return "the address has no scheme";
    case UrlError::NoHost: return "the address has no host";
    case UrlError::InvalidHost: return "the address's host is not valid";
    case UrlError::InvalidIpv4: return "the address's host is not a valid IPv4 address";
    case UrlError::InvalidIpv6: return "the address's host is not a valid IPv6 address";
    case UrlError::InvalidPort: return "the address's port is not valid";
  }
  return "the address is not valid";
}

bool is_special_scheme(std::string_view scheme) {
  // "file" is special but has no default port, so the port table alone would miss it.
  return scheme == "file" || default_port(scheme).has_value();
}

std::string Url::pathname() const {
  // An opaque path, as in "mailto:a@b", is one string without a leading slash, held as the only
  // element.
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without it, "//" would read back as the start of a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Each round handles one character in the current state, and the end of the input is handled as a
// character too. A state that hands its character on to the next state does so with --p, which the
// loop's ++p cancels.
std::expected<Url, UrlError> parse_url(std::string_view raw) {
  std::string in;
  {
    // The text is repaired first, since the escapes written later are made byte by byte from it.
    const std::string text = valid_utf8(raw);
    std::size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    for (std::size_t i = first; i < last; ++i) {
      // Tabs and line breaks are dropped wherever they stand, so an address broken over two lines
      // still parses; spaces are trimmed only at the ends.
      if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in += text[i];
    }
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;
  std::uint32_t port = 0;
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : kEnd;
  };
  auto rest_starts_with = [&](std::ptrdiff_t p, char c) { return at(p + 1) == static_cast<unsigned char>(c); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // Special schemes take a backslash for a slash; elsewhere it is an ordinary character.
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return std::unexpected(UrlError::NoScheme);
        buffer += lower(static_cast<char>(c));
        state = State::Scheme;
        break;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, {});
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (rest_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // No slash after the scheme's colon: the rest, up to '?' or '#', is one string without
            // segments, and dots in it are not resolved.
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          return std::unexpected(UrlError::NoScheme);
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && rest_starts_with(p, '/')) ++p;
        else --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An '@' while one was already seen belongs to the credentials. The earlier one was
          // taken for the end, so it is put back escaped: "a@b@h" has the user name "a%40b" and
          // the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon parts the name from the password. Later ones are escaped, so
            // "u:p:q@h" has the password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEnd || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::unexpected(UrlError::NoHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // Colons between brackets belong to an IPv6 address, so "[::1]:80" is split only at the
        // last one.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(UrlError::NoHost);
          auto host = parse_host(buffer, special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEnd || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return std::unexpected(UrlError::NoHost);
          auto host = parse_host(buffer, special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Tested after each digit, so the sum stays far below the limit of 32 bits however many
          // digits follow.
          if (port > 65535) return std::unexpected(UrlError::InvalidPort);
        } else if (c == kEnd || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) != std::optional<std::uint16_t>(value)) url.port = value;
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::unexpected(UrlError::InvalidPort);
        }
        break;
      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else {
            auto host = buffer.empty() ? std::expected<std::string, UrlError>("") : parse_host(buffer, true);
            if (!host) return std::unexpected(host.error());
            // "localhost" names this machine, as an empty host does, so both are stored as the
            // empty one.
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (!slash) --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEnd) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == kEnd || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // When the dots end the path, an empty segment keeps the trailing slash: "/a/.." gives
            // "/" and "/a/b/.." gives "/a/". If a slash follows, the next segment supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // The path set leaves '|' unescaped, so the old spelling "C|" is still recognised here
            // and is stored as "C:".
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<char>(c), in_path_set);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEnd) {
          // Only control characters and bytes beyond ASCII are escaped here; spaces and quotes
          // stay as they are.
          append_encoded(url.path.front(), static_cast<char>(c), in_c0_set);
        }
        break;
      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEnd) {
          if (special) append_encoded(*url.query, static_cast<char>(c), in_special_query_set);
          else append_encoded(*url.query, static_cast<char>(c), in_query_set);
        }
        break;
      case State::Fragment:
        if (c != kEnd) append_encoded(*url.fragment, static_cast<char>(c), in_fragment_set);
        break;
    }
    // Tested after the switch, so that the last state has seen the end. A state that stepped back
    // leaves p below size, and the loop goes round once more.
    if (p >= size) break;
  }
  return url;
}

// Decodes once and never fails: a '%' without two hex digits after it is kept, so "100%" is
// unchanged, while "%2541" gives "%41". The result may hold any bytes, zero and invalid UTF-8
// included. plus_is_space is for form-style text, where "a+b" means "a b".
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarn
