#pragma once
// What the program carries from its build about itself.

#include <string_view>

namespace tarn {

struct SemanticVersion {
  int major;
  int minor;
  int patch;
};

struct PackageDetails {
  std::string_view name;
  SemanticVersion version;
  std::string_view version_text;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr PackageDetails kPackageDetails{
    .name = "Tarn",
    .version = {0, 9, 18},
    .version_text = "0.9.18",
    .authors = "",
    .description = "A desktop workbench for coding agents",
    .package_name = "tarn-ide",
};

/// Reverse-domain identifier; names the data folder and the single instance.
inline constexpr std::string_view kApplicationId = "dev.tarn.tarn-ide";

}  // namespace tarn
