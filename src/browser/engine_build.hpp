#pragma once
// The engine's settings of the build: where the download service is, and the
// key its manifests must be signed with.

#include <optional>
#include <string>
#include <string_view>

namespace tarn::browser {

/// The engine download service's base address; a setting of the build.
std::string_view engine_download_base();
/// Base64 of the minisign public-key file engine manifests are signed with; a
/// setting of the build, none when it is left empty. Only a build with the
/// test overrides takes another from TARN_ENGINE_PUBLIC_KEY.
std::optional<std::string> engine_public_key();

}  // namespace tarn::browser
