#pragma once
// Where the hook hub lives and how agent processes reach it: the socket and
// token files in the Tarn home folder, the three variables a terminal gives
// its programs, and the door a sealed bot view gets instead of the socket.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_core::agents::hub_address {

inline constexpr std::string_view kSocketFile = "hub.sock";
inline constexpr std::string_view kTokenFile = "hub.token";
inline constexpr const char* kSessionIdVar = "TARN_SESSION_ID";
inline constexpr const char* kTokenVar = "TARN_HOOK_TOKEN";
inline constexpr const char* kSocketVar = "TARN_HOOK_SOCKET";
inline constexpr const char* kDoorVar = "TARN_HOOK_DOOR";
inline constexpr const char* kDaemonDirVar = "TARN_PTY_DAEMON_DIR";

/// The kept hub secret of `folder`'s "hub.token" (trimmed), or a new random
/// UUID saved there with the private-file writer. Never fails: a token that
/// cannot be saved is logged and still used.
std::string load_or_create_token(const std::filesystem::path& folder);

/// Socket path, token and door as an agent process reads them; none when the
/// socket or the token is missing or the token is empty.
struct HubEndpoint {
  std::string socket;
  std::string token;
  std::string door;  // TARN_HOOK_DOOR, for a sealed process; empty: none
};
std::optional<HubEndpoint> endpoint_from_env();

/// `TARN_SESSION_ID` when set and valid UTF-8.
std::optional<std::string> session_id_from_env();

/// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

}  // namespace tarn_core::agents::hub_address
