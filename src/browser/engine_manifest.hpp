#pragma once
// The engine's signed manifest: where it is published, the minisign check of
// its signature, and the rules a manifest must meet before anything it names
// is downloaded.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "browser/engine_files.hpp"
#include "core/json_record.hpp"

namespace tarn::browser {

inline constexpr std::string_view ENGINE_PLATFORM = "linux-x64";
// The published engine runs on x86-64 only; elsewhere nothing is fetched.
#if defined(__x86_64__)
inline constexpr bool kEngineBuiltForThisComputer = true;
#else
inline constexpr bool kEngineBuiltForThisComputer = false;
#endif

struct EngineManifest {
  std::string cef;
  std::string archive;
  std::uint64_t size = 0;
  std::string version;
  std::string platform;
  std::uint32_t protocol = 0;
  std::string sha256;
};

/// A minisign public key: its 8-byte key id and Ed25519 key.
struct MinisignKey {
  std::string key_id;
  std::string public_key;
};

/// `TARN_ENGINE_MANIFEST_URL` when set (the empty text included), otherwise
/// the download service's "/browser-engine-manifest-linux-x64.json" under `base`.
std::string manifest_address(std::string_view base);
/// The manifest address with ".sig" appended, after a query too.
std::string signature_address(std::string_view manifest);

/// Trimmed and decoded standard Base64 that must be UTF-8 text; NotSigned
/// naming `name` ("the public key", "the signature") otherwise.
std::expected<std::string, EngineError> decode_base64_field(std::string_view text, std::string_view name);
/// The key from its setting: Base64 of a minisign public-key file; none set is NotSigned.
std::expected<MinisignKey, EngineError> read_public_key(const std::optional<std::string>& setting);
/// Verifies the prehashed signature over the manifest bytes as read, and the
/// global signature over the trusted comment.
std::expected<void, EngineError> verify_manifest_signature(const MinisignKey& key, std::string_view manifest,
                                                           std::string_view signature);
/// A prehashed minisign signature's digest: BLAKE2b-512 of the signed bytes.
using MinisignDigest = std::array<unsigned char, 64>;
/// The same checks over a digest the caller computed, as of a file read in pieces.
std::expected<void, EngineError> verify_prehashed_signature(const MinisignKey& key, const MinisignDigest& digest,
                                                            std::string_view signature);
std::expected<EngineManifest, EngineError> parse_manifest(std::string_view text);
std::expected<void, EngineError> check_manifest(const EngineManifest& manifest, std::uint32_t protocol);
/// "archive" resolved against the manifest address as a URL reference.
std::expected<std::string, EngineError> archive_url(const EngineManifest& manifest, std::string_view manifest_address);

/// Orders versions part by part at ".", "-" and "_": numbers by value, other
/// parts as text, a number before a text. Negative when `a` is older.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::EngineManifest> {
  using T = tarn::browser::EngineManifest;
  static constexpr std::string_view name = "EngineManifest";
  static constexpr auto fields = std::tuple{field("cef", &T::cef),           field("archive", &T::archive),
                                            field("size", &T::size),         field("version", &T::version),
                                            field("platform", &T::platform), field("protocol", &T::protocol),
                                            field("sha256", &T::sha256)};
};
