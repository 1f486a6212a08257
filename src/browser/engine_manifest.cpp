/*
 * Decides whether a downloaded manifest may be used and where its archive lies. The caller reads
 * the public key, verifies the signature over the raw manifest text, and only then should parse
 * and check the fields, because parsing and checking do not look at the signature themselves. Each
 * refusal is returned as an EngineError, either "not signed" with a detail or a reason the
 * manifest cannot be used. The base64 and line helpers serve both key and signature files, and the
 * version helpers feed compare_versions.
 */
#include "browser/engine_manifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace e = engine_error;

namespace {

// minisign's messages, so a refusal reads the same as minisign's own.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kLegacy = "Unexpected signature algorithm";
constexpr std::string_view kUnknownAlgorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<EngineError> not_signed(std::string_view detail) {
  return std::unexpected(EngineError{e::NotSigned{std::string(detail)}});
}

std::unexpected<EngineError> unusable(std::string detail) {
  return std::unexpected(EngineError{e::ManifestUnusable{std::move(detail)}});
}

std::optional<std::string> base64_bytes(std::string_view text) {
  // Four characters give three bytes; the extra 3 covers an incomplete last group. Eight
  // characters reserve 9 bytes where 6 are needed, and the result is cut to its real length at the
  // end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end is compared as well. Without that, text followed by rubbish would be
  // accepted.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

/// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> version_parts(std::string_view v) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is pushed too. "1.0-rc" gives
  // "1", "0" and "rc"; neighbouring separators give an empty part, which all_digits does not count
  // as a number.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.' || v[i] == '-' || v[i] == '_') {
      parts.push_back(v.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string manifest_address(std::string_view base) {
  // The variable replaces the whole address, file name included, and `base` is then not used.
  if (const char* set = std::getenv("TARN_ENGINE_MANIFEST_URL")) return set;
  return fmt::format("{}/browser-engine-manifest-{}.json", base, ENGINE_PLATFORM);
}

std::string signature_address(std::string_view manifest) { return std::string(manifest) + ".sig"; }

std::expected<std::string, EngineError> decode_base64_field(std::string_view text, std::string_view name) {
  auto bytes = base64_bytes(tarn_core::text::trim_unicode(text));
  if (!bytes) return not_signed(fmt::format("{} is not base64", name));
  if (tarn_core::text::lossy_utf8(*bytes) != *bytes) return not_signed(fmt::format("{} is not text", name));
  return std::move(*bytes);
}

std::expected<MinisignKey, EngineError> read_public_key(const std::optional<std::string>& setting) {
  if (!setting) return not_signed("the app has no public key");
  auto file = decode_base64_field(*setting, "the public key");
  if (!file) return std::unexpected(std::move(file.error()));
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return not_signed(kInvalidEncoding);
  auto blob = base64_bytes(tarn_core::text::trim(lines[1]));
  // The 42 bytes are the two letters "Ed", an 8-byte key id and the 32-byte Ed25519 key. The
  // file's first line is a comment and is not read.
  if (!blob || blob->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || !blob->starts_with("Ed")) {
    return not_signed(kInvalidEncoding);
  }
  return MinisignKey{blob->substr(2, 8), blob->substr(10)};
}

std::expected<void, EngineError> verify_manifest_signature(const MinisignKey& key, std::string_view manifest,
                                                           std::string_view signature) {
  // libsodium returns 1 when it is already initialised, so only a negative result is a failure and
  // repeated calls do no harm.
  if (sodium_init() < 0) return not_signed(kVerificationFailed);
  MinisignDigest digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size(), nullptr, 0);
  return verify_prehashed_signature(key, digest, signature);
}

std::expected<void, EngineError> verify_prehashed_signature(const MinisignKey& key, const MinisignDigest& digest,
                                                            std::string_view signature) {
  auto file = decode_base64_field(signature, "the signature");
  if (!file) return std::unexpected(std::move(file.error()));
  if (sodium_init() < 0) return not_signed(kVerificationFailed);
  const auto lines = lines_of(*file);
  // The four lines are a comment, the signature, the trusted comment and the global signature over
  // it.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return not_signed(kInvalidEncoding);
  auto blob = base64_bytes(tarn_core::text::trim(lines[1]));
  auto global = base64_bytes(tarn_core::text::trim(lines[3]));
  if (!blob || blob->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
    return not_signed(kInvalidEncoding);
  }
  const std::string algorithm = blob->substr(0, 2);
  // "Ed" marks a signature over the message itself and "ED" one over its hash. Only the hash is at
  // hand here, so "Ed" gets a message of its own, although the same letters are right in a public
  // key.
  if (algorithm == "Ed") return not_signed(kLegacy);
  if (algorithm != "ED") return not_signed(kUnknownAlgorithm);
  // The key id is no proof; comparing it first only turns a plain verification failure into a
  // message that names the cause.
  if (blob->substr(2, 8) != key.key_id) return not_signed(kOtherKey);
  const auto* public_key = reinterpret_cast<const unsigned char*>(key.public_key.data());
  const std::string sig = blob->substr(10);

  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()), digest.data(), digest.size(),
                                  public_key) != 0) {
    return not_signed(kVerificationFailed);
  }
  // The global signature covers the signature bytes followed by the trusted comment without its
  // prefix. It binds the comment to this signature, so a comment taken from another file fails.
  const std::string signed_comment = sig + std::string(lines[2].substr(kTrustedPrefix.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), public_key) != 0) {
    return not_signed(kVerificationFailed);
  }
  return {};
}

std::expected<EngineManifest, EngineError> parse_manifest(std::string_view text) {
  auto manifest = tarn_core::json::from_json<EngineManifest>(text);
  if (!manifest) return unusable(manifest.error().message);
  return std::move(*manifest);
}

std::expected<void, EngineError> check_manifest(const EngineManifest& manifest, std::uint32_t protocol) {
  // Platform and protocol come first, so a manifest meant for another computer or app gets that
  // specific answer, not the general one about malformed fields.
  if (manifest.platform != ENGINE_PLATFORM) {
    return std::unexpected(EngineError{e::WrongPlatform{manifest.platform, std::string(ENGINE_PLATFORM)}});
  }
  if (manifest.protocol != protocol) {
    return std::unexpected(EngineError{e::WrongProtocol{manifest.protocol, protocol}});
  }
  // The version becomes part of a folder name, "release-" and the version, so slashes, spaces and
  // control characters are refused.
  const bool version_ok =
      !manifest.version.empty() &&
      manifest.version.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
          std::string::npos;
  const bool checksum_ok = manifest.sha256.size() == 64 &&
                           manifest.sha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!version_ok || !checksum_ok || manifest.size == 0) {
    return unusable("the version, checksum or size is malformed");
  }
  return {};
}

std::expected<std::string, EngineError> archive_url(const EngineManifest& manifest,
                                                    std::string_view manifest_address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return unusable("out of memory");
  const std::string base(manifest_address);
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0); code != CURLUE_OK) {
    return unusable(curl_url_strerror(code));
  }
  // Set over a base, a reference is resolved against it.
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, manifest.archive.c_str(), 0); code != CURLUE_OK) {
    return unusable(curl_url_strerror(code));
  }
  char* text = nullptr;
  if (CURLUcode code = curl_url_get(url.get(), CURLUPART_URL, &text, 0); code != CURLUE_OK) {
    return unusable(curl_url_strerror(code));
  }
  // curl allocates `text` with its own allocator, so it is copied and then released with
  // curl_free; the handle is freed by its owner on each return.
  std::string out(text);
  curl_free(text);
  return out;
}

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    if (i >= left.size()) return -1;
    if (i >= right.size()) return 1;
    const std::string_view x = left[i];
    const std::string_view y = right[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    if (xn && yn) {
      // Numbers are compared as digit strings, so no length can overflow. Without leading zeros
      // the longer one is larger: "010" becomes "10" and beats "9". A part of zeros only becomes
      // empty, so "0" equals "00".
      const auto xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
      const auto ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
      if (xs.size() != ys.size()) return xs.size() < ys.size() ? -1 : 1;
      if (int c = xs.compare(ys); c != 0) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace tarn::browser
