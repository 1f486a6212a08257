#include "workspace/name_rules.hpp"

#include <fmt/format.h>

namespace tarn::workspace::name_rules {
namespace {

// Decodes one scalar at `i` (input is UTF-8 from JSON); advances `i`.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > text.size()) len = text.size() - i;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_scalar(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  std::size_t i = start;
  while (i < text.size()) {
    const char32_t c = next_scalar(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::expected<std::string, std::string> validate_folder_name(std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("the folder name is empty"));
  if (scalar_count(trimmed) > kMaxNameLength) {
    return std::unexpected(fmt::format("the folder name is longer than {} characters", kMaxNameLength));
  }
  return std::string(trimmed);
}

std::expected<std::string, std::string> validate_project_name(std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("the project name is empty"));
  if (trimmed.ends_with('.')) return std::unexpected(fmt::format("{} is not a valid folder name", trimmed));
  if (scalar_count(trimmed) > kMaxNameLength) {
    return std::unexpected(fmt::format("the project name is longer than {} characters", kMaxNameLength));
  }
  constexpr std::string_view kForbidden = "/\\:*?\"<>|";
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = next_scalar(trimmed, i);
    if (is_control(c) || (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)) {
      return std::unexpected(std::string(
          "the project name cannot contain / \\ : * ? \" < > | or control characters"));
    }
  }
  return std::string(trimmed);
}

std::string worktree_folder_name(std::string_view name) {
  std::string folder;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_scalar(name, i);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    folder += kept ? static_cast<char>(c) : '-';
  }
  const auto first = folder.find_first_not_of(".-");
  if (first == std::string::npos) return {};
  const auto last = folder.find_last_not_of(".-");
  return folder.substr(first, last - first + 1);
}

}  // namespace tarn::workspace::name_rules
