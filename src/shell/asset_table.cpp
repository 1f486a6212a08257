/*
 * Finds the embedded UI file for a request path and decompresses it. serve_asset walks the keys
 * from asset_candidates in order, looks each up with find_asset and returns the first one that
 * inflate_asset can unpack. The table is only read, and each answer owns its bytes.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tarn::shell {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  // The binary search relies on the entries being sorted by the same byte order that string_view
  // compares with. It stops at the first key not below the wanted one, so equality still has to be
  // checked.
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == table.entries.end() || it->key != key) {
    return nullptr;
  }
  return &*it;
}

std::optional<std::vector<std::uint8_t>> inflate_asset(const AssetTable& table, const AssetEntry& entry) {
  if (table.blob == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(entry.size);
  std::size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.compressed, table.blob + entry.offset, &decoded, out.data());
  // decoded goes in as the room available and comes back as the length written. Data longer than
  // the recorded size fails in the decoder, shorter data fails the comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> asset_candidates(std::string_view request_path) {
  // With neither mark present the search gives npos, and substr keeps the whole path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.remove_prefix(1);
  }
  const std::string key = "/" + std::string(path);
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  // The key is taken by mutable reference so that the match can be moved into the answer.
  for (std::string& key : asset_candidates(request_path)) {
    const AssetEntry* entry = find_asset(table, key);
    if (entry == nullptr) {
      continue;
    }
    if (auto bytes = inflate_asset(table, *entry)) {
      // Taken from the key found, not the path asked for: "/settings" answered by "/index.html" is
      // text/html. It must be read before the key is moved away, and it points at static text, so
      // it stays valid.
      std::string_view mime = mime_type_for(key);
      return ServedAsset{std::move(key), std::move(*bytes), mime};
    }
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},        {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"},  {".map", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},          {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},         {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},           {".wasm", "application/wasm"},
      {".txt", "text/plain"},        {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = key.rfind('/');
  // Only the last path segment counts, so the dot in "/dir.d/file" is not taken for an extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return "application/octet-stream";
  }
  const std::string_view ext = name.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    // Only the key's letters are lowered, and only A to Z, so the suffixes in kTypes must be lower
    // case.
    if (suffix.size() == ext.size() && std::equal(suffix.begin(), suffix.end(), ext.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tarn::shell
