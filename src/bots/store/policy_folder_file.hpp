#pragma once
// Reads a small file of the policy folder without following a link at its
// name: what is examined is what is read, so a link swapped in between
// cannot point the read elsewhere.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn::bots {

/// Why a policy-folder file could not be read.
struct PolicyReadFault {
  enum class Kind { System, NotRegular };
  Kind kind = Kind::System;
  std::string message;  // the system's text for System
};

/// The file's bytes, or none when nothing is at `path`. A link, a folder or
/// any other non-regular file, and a file over `cap` bytes, are NotRegular.
std::expected<std::optional<std::string>, PolicyReadFault> read_policy_folder_file(const std::filesystem::path& path,
                                                                                   std::size_t cap);

/// The folder the policy files lie in: the parent of the bots root; none when it has no parent.
std::optional<std::filesystem::path> policy_folder_of(const std::filesystem::path& bots_root);

}  // namespace tarn::bots
