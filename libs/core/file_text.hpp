#pragma once
// Reading a small file whole, for the places that only need its bytes or
// nothing (a version stamp, a manifest, an endpoint record).

#include <filesystem>
#include <optional>
#include <string>

namespace tarn_core {

/// The bytes of the regular file at `path`; none when it is missing, is no
/// regular file, or cannot be read to its end.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace tarn_core
