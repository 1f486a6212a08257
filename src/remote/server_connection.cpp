#include "remote/server_connection.hpp"

namespace tarn::remote::server_connection {

std::expected<ssh::Command, std::string> server_ssh_command(std::string_view alias, std::string_view remote_command) {
  auto command = ssh::base_command(alias);
  if (!command) return command;
  for (const char* arg : {"-T", "-o", "ClearAllForwardings=yes", "--"}) command->args.emplace_back(arg);
  command->args.emplace_back(alias);
  command->args.emplace_back(remote_command);
  return command;
}

}  // namespace tarn::remote::server_connection
