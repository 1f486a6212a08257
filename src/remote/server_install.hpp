#pragma once
// Putting `tarn-server` on an SSH host: the host's platform picks one of the
// builds this desktop carries, and a small installer script either finds an
// identical copy in a folder keyed by release and SHA-256, or receives the
// bytes on its standard input, checks them and puts them in place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::remote::server_connection {

inline constexpr std::string_view kBuildsFolder = "remote-server";

/// What an installation answers.
struct ServerInstallOutcome {
  enum class Kind {
    ServerPath,         // `text` is the absolute path of the installed executable
    ServerFailure,      // `text` says why; the host shows as offline
    ServerUnsupported,  // `text` says why; the host cannot run the server
  };
  Kind kind = Kind::ServerFailure;
  std::string text;
  friend bool operator==(const ServerInstallOutcome&, const ServerInstallOutcome&) = default;
};

/// The build file for the trimmed output of `uname -s -m`, or none when the host is not supported.
std::optional<std::string_view> build_for_platform(std::string_view uname_output);

/// The script the host runs (as the argument of `sh -c`); exits 0 with the
/// path printed, 20 for a location it cannot use, 21 when the probe found no
/// identical copy, 22 when uploaded bytes do not match the digest.
std::string_view installer_script();

/// The remote command line of one installer run; `mode` is "probe" or "upload".
std::string installer_command(std::string_view kind, std::string_view build_key, std::string_view digest,
                              std::string_view configured_directory, std::string_view mode,
                              std::string_view release);

/// Reads the path an installer printed: absolute, ending in "/tarn-server",
/// without control characters; otherwise the failure sentence.
ServerInstallOutcome read_installed_path(std::string_view output);

/// The build file the host's platform takes (one `uname -s -m` over ssh), or
/// the outcome that ends an installation: a failure, or unsupported when the
/// platform is another or the login shell prints.
std::expected<std::string_view, ServerInstallOutcome> host_build(std::string_view alias);

/// Finds or installs the server for `alias` and answers its path on the host.
/// Blocks for the ssh runs (12 s for the platform check, 60 s per probe, an
/// upload until 60 s pass without a byte moving).
ServerInstallOutcome start_remote_server(std::string_view alias, const std::optional<std::string>& server_directory,
                                         const std::optional<std::filesystem::path>& resource_folder);

}  // namespace tarn::remote::server_connection
