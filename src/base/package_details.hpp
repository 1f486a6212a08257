#pragma once
// What the program carries from its build about itself.

#include <string_view>

#include "core/release.hpp"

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
    .version = {tarn_core::release::version_number(tarn_core::release::kDesktopVersion, 0),
                tarn_core::release::version_number(tarn_core::release::kDesktopVersion, 1),
                tarn_core::release::version_number(tarn_core::release::kDesktopVersion, 2)},
    .version_text = tarn_core::release::kDesktopVersion,
    .authors = "",
    .description = "A desktop workbench for coding agents",
    .package_name = "tarn-ide",
};

/// Reverse-domain identifier; names the data folder and the single instance.
inline constexpr std::string_view kApplicationId = "dev.tarn.tarn-ide";

}  // namespace tarn
