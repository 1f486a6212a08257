#pragma once
// Every run of the user's own OpenSSH client: the plain-alias rule, the base
// command with its cleaned environment and fixed options, quoting for remote
// shell lines, the bounded runner, the login probe and the failure sentences.

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace tarn::remote::ssh {

using Command = tarn_core::process::Command;

inline constexpr std::size_t kStdoutCap = 16'777'216;
inline constexpr std::size_t kStderrCap = 16'384;
inline constexpr std::size_t kProbeErrorCap = 4'096;
inline constexpr std::chrono::seconds kProbeLimit{12};

inline constexpr std::string_view kAliasMessage =
    "Enter a plain SSH host alias (letters, digits, dots, underscores or hyphens)";

/// The only variables of this process that reach `ssh`, in the order they are copied.
inline constexpr std::array<std::string_view, 19> kPassedVariables = {
    "HOME",    "PATH",         "USER",    "LOGNAME",      "USERPROFILE", "HOMEDRIVE", "HOMEPATH",
    "SYSTEMROOT", "WINDIR",    "PROGRAMDATA", "LOCALAPPDATA", "APPDATA", "SSH_AUTH_SOCK", "TMP",
    "TEMP",    "TMPDIR",       "LANG",    "LC_ALL",       "LC_CTYPE"};

/// The options every run gets, each after its own "-o": no prompts, host keys
/// checked and never rewritten, nothing forwarded, no shared masters.
inline constexpr std::array<std::string_view, 21> kFixedOptions = {
    "BatchMode=yes",
    "StrictHostKeyChecking=yes",
    "UpdateHostKeys=no",
    "NumberOfPasswordPrompts=0",
    "ForwardAgent=no",
    "ForwardX11=no",
    "GSSAPIDelegateCredentials=no",
    "PermitLocalCommand=no",
    "RemoteCommand=none",
    "ControlMaster=no",
    "ControlPath=none",
    "IgnoreUnknown=ForkAfterAuthentication",
    "ForkAfterAuthentication=no",
    "GatewayPorts=no",
    "Tunnel=no",
    "RequestTTY=no",
    "EscapeChar=none",
    "ConnectionAttempts=1",
    "ConnectTimeout=6",
    "ServerAliveInterval=10",
    "ServerAliveCountMax=2",
};

/// True for 1 to 253 ASCII letters, digits, "-", "." or "_" that start with a letter or digit.
bool alias_valid(std::string_view alias);

/// `ssh` with the passed variables only, no askpass, empty stdin and the fixed
/// options; callers append their own arguments. Fails with kAliasMessage.
std::expected<Command, std::string> base_command(std::string_view alias);

/// `text` in single quotes, each "'" inside written as '"'"'.
std::string single_quote(std::string_view text);

struct WorkspaceCommandOutput {
  int status = 0;  // raw wait status
  std::string stdout_bytes;
  std::string stderr_bytes;
};

/// Runs `command` with `input` on its stdin, both outputs captured up to their
/// caps, ended after `limit`. A non-zero exit is not a failure here.
std::expected<WorkspaceCommandOutput, std::string> run_workspace_command(Command command, std::string input,
                                                                         std::chrono::milliseconds limit);
/// As `run_workspace_command`, with the file's bytes sent on stdin in pieces
/// as the host takes them, and ended once `stall_limit` passes with no byte
/// sent or received, however long the whole takes.
std::expected<WorkspaceCommandOutput, std::string> run_workspace_upload(Command command,
                                                                        const std::filesystem::path& input,
                                                                        std::chrono::milliseconds stall_limit);

/// The sentence for a run of the runner that failed before it had both outputs and a status.
std::string runner_failure(const tarn_core::process::Error& error);

/// "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" where a core was written.
std::string status_text(int wait_status);

/// Logs in to `alias` and runs `true`; nothing on success, else one sentence.
std::expected<void, std::string> probe(std::string_view alias);

/// One sentence for a failed `ssh` run from its error output and status text.
std::string describe_ssh_failure(std::string_view error_output, std::string_view status);

}  // namespace tarn::remote::ssh
