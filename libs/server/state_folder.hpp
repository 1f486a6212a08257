#pragma once
// Where tarn-server keeps its state on the host, and the rule that a folder
// holding tokens or prompts must be private.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn_server {

inline constexpr const char* kNotPrivate = "the server state directory must be private";

/// ".tarn-server" under HOME (an empty HOME gives the relative ".tarn-server");
/// without HOME the executable's folder, else ".". Creates nothing.
std::filesystem::path server_state_dir();

/// The folder of the running executable, when it can be found.
std::optional<std::filesystem::path> executable_path();

/// Creates `folder` and its missing parents with mode 0700 (existing ones keep
/// theirs), then requires a directory of the effective user, not a link, with
/// no group or other permission bits. The failure's text: "the server state
/// directory must be private", or the creation's or status read's error.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& folder);

/// The host terminal daemon's folder: state folder / "daemon" / "pty-v1".
std::filesystem::path daemon_dir(const std::filesystem::path& state_folder);

/// The system error text the way the server words I/O failures.
std::string os_error_text(int code);

}  // namespace tarn_server
