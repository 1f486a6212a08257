#include "bots/store/memory_redaction.hpp"

#include <array>
#include <vector>

#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

namespace text = tarn_core::text;

constexpr std::string_view kMarkStart = "«";

bool opens_key_block(std::string_view line) {
  return line.find("-----BEGIN") != std::string_view::npos && line.find("PRIVATE KEY") != std::string_view::npos;
}

bool closes_key_block(std::string_view line) { return line.find("-----END") != std::string_view::npos; }

// The code point at `at` (U+FFFD for a malformed byte); `next` moves past it.
char32_t code_point_at(std::string_view line, std::size_t at, std::size_t& next) {
  next = at;
  return text::next_code_point(line, next);
}

// Skips Unicode white space from `at`.
std::size_t skip_space(std::string_view line, std::size_t at) {
  while (at < line.size()) {
    std::size_t next = at;
    if (!text::is_unicode_space(code_point_at(line, at, next))) break;
    at = next;
  }
  return at;
}

// "password: x" and the like keep their label and lose the value.
std::string redact_labelled_value(std::string_view line) {
  static constexpr std::array<std::string_view, 8> kKeywords = {"password", "passwd",  "senha",  "secret",
                                                                "token",    "api_key", "apikey", "api-key"};
  const std::string lower = text::lower_ascii(line);
  for (std::string_view keyword : kKeywords) {
    for (auto at = lower.find(keyword); at != std::string::npos; at = lower.find(keyword, at + 1)) {
      const std::size_t after = skip_space(line, at + keyword.size());
      if (after >= line.size() || (line[after] != ':' && line[after] != '=')) continue;
      const std::string_view rest = line.substr(after + 1);
      const std::string_view value = text::trim_unicode(rest);
      if (value.empty() || value.starts_with(kMarkStart)) continue;
      const std::size_t value_at = after + 1 + static_cast<std::size_t>(value.data() - rest.data());
      return std::string(line.substr(0, value_at)) + redaction_mark(text::char_count(value));
    }
  }
  return std::string(line);
}

bool is_token_edge(char c) {
  static constexpr std::string_view kEdges = "\"'(),.;[]";
  return kEdges.find(c) != std::string_view::npos;
}

bool is_key_shaped(std::string_view token) {
  bool digit = false;
  bool letter = false;
  for (char c : token) {
    const bool is_digit = c >= '0' && c <= '9';
    const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!is_digit && !is_letter && c != '-' && c != '_') return false;
    digit = digit || is_digit;
    letter = letter || is_letter;
  }
  return digit && letter;
}

bool looks_secret(std::string_view token, std::size_t chars, bool after_bearer) {
  // OpenAI keys; GitHub's classic, OAuth, user-to-server, server-to-server
  // and fine-grained tokens; Slack tokens.
  static constexpr std::array<std::string_view, 7> kLongPrefixes = {"sk-",  "ghp_",        "gho_", "ghu_",
                                                                    "ghs_", "github_pat_", "xox"};
  if (chars >= 20) {
    for (std::string_view prefix : kLongPrefixes) {
      if (token.starts_with(prefix)) return true;
    }
  }
  if (token.starts_with("AKIA") && chars >= 16) return true;
  if (token.starts_with("AIza") && chars >= 30) return true;
  if (token.starts_with("eyJ") && chars >= 30) return true;
  if (chars >= 40 && is_key_shaped(token)) return true;
  return after_bearer && chars >= 16;
}

// Token-shaped words, cut at each white space character so that two spaces
// in a row leave an empty word between them.
std::string redact_tokens(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool previous_was_bearer = false;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    std::size_t space_end = at;
    while (end < line.size()) {
      std::size_t next = end;
      if (text::is_unicode_space(code_point_at(line, end, next))) {
        space_end = next;
        break;
      }
      end = next;
    }
    const bool last = end >= line.size();
    const std::string_view word = line.substr(at, end - at);
    std::size_t first = 0;
    std::size_t stop = word.size();
    while (first < stop && is_token_edge(word[first])) ++first;
    while (stop > first && is_token_edge(word[stop - 1])) --stop;
    const std::string_view token = word.substr(first, stop - first);
    const std::size_t chars = text::char_count(token);
    out += word.substr(0, first);
    if (!token.empty() && !token.starts_with(kMarkStart) && looks_secret(token, chars, previous_was_bearer)) {
      out += redaction_mark(chars);
    } else {
      out += token;
    }
    out += word.substr(stop);
    previous_was_bearer = text::lower_ascii(token) == "bearer";
    if (last) break;
    out += line.substr(end, space_end - end);
    at = space_end;
  }
  return out;
}

}  // namespace

std::string redaction_mark(std::size_t chars) { return "«redacted " + std::to_string(chars) + " chars»"; }

std::string redact_secrets(std::string_view input) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const auto end = input.find('\n', at);
    std::string_view line = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    const std::string_view line = lines[i];
    if (opens_key_block(line)) {
      if (closes_key_block(line)) {
        out += redaction_mark(text::char_count(line));
        continue;
      }
      std::size_t chars = 0;
      std::size_t j = i;
      for (; j < lines.size(); ++j) {
        chars += text::char_count(lines[j]) + 1;
        if (j > i && closes_key_block(lines[j])) break;
      }
      out += redaction_mark(chars);
      i = j < lines.size() ? j : lines.size() - 1;
      continue;
    }
    out += redact_tokens(redact_labelled_value(line));
  }
  return out;
}

}  // namespace tarn::bots
