#pragma once
// Our own updater: asks the update endpoints for a newer release, downloads
// it next to the running AppImage with progress, checks its minisign
// signature there and only then puts it in place of the AppImage.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::updates {

struct UpdaterLimits {
  std::chrono::milliseconds connect{15000};
  /// The answer's head must be in within this time.
  std::chrono::milliseconds head{30000};
  /// The whole manifest request.
  std::chrono::milliseconds request{60000};
  /// The whole download; a stall ends it far sooner.
  std::chrono::milliseconds download{std::chrono::hours(2)};
  /// A download that brings no byte for this long fails.
  std::chrono::seconds stall{30};
  /// The most a download may bring: far more than a release needs, so a body
  /// that runs on is cut off there instead of filling the disk.
  std::uint64_t download_bytes = std::uint64_t{512} << 20;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates, tried in order
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string current_version;
  std::string bundle_type = "appimage";
  UpdaterLimits limits;
};

/// A newer release as the manifest named it.
struct FoundRelease {
  std::string version;  // without leading "v"
  std::optional<std::string> notes;
  std::optional<std::int64_t> pub_date;  // Unix seconds
  std::string url;
  std::string signature;
  std::string platform_key;  // empty when the manifest had no `platforms`
  std::string manifest;      // the JSON as received
};

/// The address an endpoint template names for this program.
std::string endpoint_address(std::string_view url_template, std::string_view version, std::string_view bundle_type);

/// The platform keys a manifest's `platforms` is searched with, in order.
std::vector<std::string> platform_keys(std::string_view bundle_type);

/// A release newer than the program's version; none for "no update"; the
/// updater's error text on failure.
std::expected<std::optional<FoundRelease>, std::string> check_for_release(const UpdaterSettings& settings);

/// Called as the download moves: bytes so far and the announced size.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

/// Downloads `release` into a temporary file beside `target`, verifies it
/// against the release's signature with the configured key, and renames it
/// over `target` keeping it executable. A download announced or found larger
/// than `limits.download_bytes` fails before a byte past the limit is
/// written. On failure `target` is untouched and the temporary file gone; the
/// error is the updater's text.
std::expected<void, std::string> download_and_install(const UpdaterSettings& settings, const FoundRelease& release,
                                                      const std::filesystem::path& target,
                                                      const DownloadProgress& on_progress);

}  // namespace tarn::updates
