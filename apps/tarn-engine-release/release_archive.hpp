#pragma once
// An engine release as the download service publishes it: the folder packed
// as a gzip-compressed tar, and the manifest that names the archive.

#include <expected>
#include <filesystem>
#include <string>

namespace tarn::engine_release {

/// Packs the regular files and folders below `folder`, in name order, as
/// "./"-relative entries with their permission bits. Anything else is refused.
std::expected<void, std::string> write_release_archive(const std::filesystem::path& folder,
                                                       const std::filesystem::path& archive);

/// The file's SHA-256 as 64 lowercase hexadecimal digits.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& file);

/// The manifest's text for the release of `version` whose archive, named
/// relative to the manifest, is `archive`; written from the installer's own record.
std::expected<std::string, std::string> manifest_text(const std::string& version, const std::filesystem::path& archive);

}  // namespace tarn::engine_release
