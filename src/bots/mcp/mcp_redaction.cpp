#include "bots/mcp/mcp_redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text_rules.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

constexpr std::size_t kMinSecretBytes = 6;
constexpr std::array<std::string_view, 7> kSecretWords = {"key",    "token",  "auth",      "secret",
                                                          "password", "cookie", "credential"};

// A credential's fixed start and the fewest characters of the whole word.
struct KeyPattern {
  std::string_view prefix;
  std::size_t min_chars;
};
constexpr std::array<KeyPattern, 12> kKeyPatterns = {{{"sk-", 20},
                                                      {"ghp_", 20},
                                                      {"gho_", 20},
                                                      {"ghu_", 20},
                                                      {"ghs_", 20},
                                                      {"github_pat_", 20},
                                                      {"xoxb-", 20},
                                                      {"xoxp-", 20},
                                                      {"xoxa-", 20},
                                                      {"xoxe-", 20},
                                                      {"AKIA", 20},
                                                      {"AIza", 30}}};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool marks_secret(std::string name) {
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::ranges::any_of(kSecretWords, [&](std::string_view word) { return name.find(word) != name.npos; });
}

void add_secret(SecretValues& secrets, const std::string& value) {
  if (value.size() < kMinSecretBytes) return;
  secrets.insert(value);
  if (const auto space = value.find(' '); space != value.npos) {
    const auto rest = tarn_core::text::trim(std::string_view(value).substr(space + 1));
    if (rest.size() >= kMinSecretBytes) secrets.emplace(rest);
  }
}

// The first `limit` characters (UTF-8 scalar values) of `text`.
std::string cut_chars(std::string text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

SecretValues secret_values(const json::Value& value) {
  SecretValues secrets;
  const auto* entry = value.as_object();
  if (entry == nullptr) return secrets;
  for (const std::string_view member : {"headers", "env"}) {
    const auto* found = entry->find(member);
    const auto* object = found != nullptr ? found->as_object() : nullptr;
    if (object == nullptr) continue;
    for (const auto& [name, v] : *object) {
      if (member == "env" && !marks_secret(name)) continue;
      if (const auto* text = v.as_string()) add_secret(secrets, *text);
    }
  }
  return secrets;
}

std::string redact_text(std::string text, const SecretValues& secrets) {
  for (const auto& secret : secrets) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(secret); at != text.npos; at = text.find(secret, from)) {
      out.append(text, from, at - from);
      out += kRedacted;
      from = at + secret.size();
    }
    if (from == 0) continue;
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

std::string redact_key_patterns(std::string text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (!word_char(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && word_char(text[end])) ++end;
    const std::string_view word = std::string_view(text).substr(at, end - at);
    const bool key = std::ranges::any_of(
        kKeyPatterns, [&](const KeyPattern& p) { return word.size() >= p.min_chars && word.starts_with(p.prefix); });
    if (key) {
      out.append(text, from, at - from);
      out += kRedacted;
      from = end;
    }
    at = end;
  }
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

void redact_value(json::Value& value, const SecretValues& secrets) {
  if (const auto* text = value.as_string()) {
    value = json::Value(redact_key_patterns(mcp::redact_text(*text, secrets)));
  } else if (auto* list = value.as_array()) {
    for (auto& element : *list) redact_value(element, secrets);
  } else if (auto* object = value.as_object()) {
    json::Object kept;
    for (auto& [name, member] : *object) {
      if (mcp::redact_text(name, secrets) != name || redact_key_patterns(name) != name) continue;
      redact_value(member, secrets);
      kept.append(name, std::move(member));
    }
    *object = std::move(kept);
  }
}

ToolAnswer convert_tool_result(json::Value result, const SecretValues& secrets) {
  redact_value(result, secrets);
  const auto* object = result.as_object();
  const auto* flag = object != nullptr ? object->find("isError") : nullptr;
  const bool is_error = flag != nullptr && flag->as_bool() == std::optional<bool>(true);
  std::string joined;
  bool any = false;
  const auto* content = object != nullptr ? object->find("content") : nullptr;
  if (content != nullptr && content->is_array()) {
    for (const auto& part : *content->as_array()) {
      const auto* p = part.as_object();
      if (p == nullptr) continue;
      const auto* type = p->find("type");
      const auto* text = p->find("text");
      if (type == nullptr || type->as_string() == nullptr || *type->as_string() != "text" || text == nullptr ||
          text->as_string() == nullptr) {
        continue;
      }
      if (any) joined += '\n';
      joined += *text->as_string();
      any = true;
    }
  }
  if (!any) {
    if (const auto* structured = object != nullptr ? object->find("structuredContent") : nullptr) {
      if (is_error) return {.ok = false, .text = "The MCP tool returned an error."};
      return {.ok = true, .text = cut_chars(json::write(*structured), kMaxAnswerChars)};
    }
    joined = "The MCP tool returned no text.";
  }
  if (is_error) return {.ok = false, .text = cut_chars(std::move(joined), kMaxErrorChars)};
  return {.ok = true, .text = cut_chars(std::move(joined), kMaxAnswerChars)};
}

}  // namespace tarn::bots::mcp
