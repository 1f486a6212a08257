#pragma once
// Semantic versions as the update manifest writes them, ordered by
// semantic-versioning precedence with the build part deciding last.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::updates {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers after "-"
  std::vector<std::string> build;  // identifiers after "+"
  /// The version as written, leading "v" characters left out.
  std::string text;
};

/// Leading "v" characters are skipped; none for anything but MAJOR.MINOR.PATCH
/// with optional "-pre" and "+build" parts of dot-separated identifiers.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

/// Precedence: numbers, then the pre-release part (none ranks above any),
/// then the build part.
std::strong_ordering compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace tarn::updates
