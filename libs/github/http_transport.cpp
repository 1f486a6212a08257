/*
 * Finds a response header by walking the list in order and comparing names with an ASCII-only fold
 * that does not depend on the locale.
 */
#include "github/http_transport.hpp"

#include <cstddef>

namespace tarn_github {
namespace {

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The view points into this response's `headers` and lasts only while they stay unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace tarn_github
