#pragma once
// The link to `tarn-server` on an SSH host.

#include <expected>
#include <string>
#include <string_view>

#include "remote/ssh.hpp"

namespace tarn::remote::server_connection {

/// The base command with "-T", no forwardings, the alias and `remote_command`
/// as one argument; the connection sets the standard streams itself.
std::expected<ssh::Command, std::string> server_ssh_command(std::string_view alias, std::string_view remote_command);

}  // namespace tarn::remote::server_connection
