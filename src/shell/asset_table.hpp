#pragma once
// The UI's build output as compiled into tarn-ide: Brotli-compressed files in
// one blob, found by key ("/index.html", "/assets/..."), inflated per request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::shell {

struct AssetEntry {
  std::string_view key;        // "/" followed by the file's path in the build output
  std::uint32_t offset;        // start of the compressed bytes in the blob
  std::uint32_t compressed;    // compressed length
  std::uint32_t size;          // length once decompressed
};

/// Entries sorted by key, over one blob of compressed bytes.
struct AssetTable {
  std::span<const AssetEntry> entries;
  const std::uint8_t* blob = nullptr;
};

struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string_view mime_type;
};

/// The entry stored under exactly `key`, or null.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

/// The entry's bytes, decompressed into a new buffer; nullopt when the stored
/// bytes do not inflate to the recorded size.
std::optional<std::vector<std::uint8_t>> inflate_asset(const AssetTable& table, const AssetEntry& entry);

/// The keys tried for a request path, in order: the path cut at "?"/"#" (empty
/// meaning "index.html"), then with ".html", then with "/index.html", then "/index.html".
std::vector<std::string> asset_candidates(std::string_view request_path);

/// The first candidate that exists and inflates, with its MIME type; nullopt
/// when even "/index.html" is absent.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

/// The MIME type of a key by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view key);

}  // namespace tarn::shell
