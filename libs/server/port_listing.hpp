#pragma once
// The TCP ports on which the processes working in one worktree listen, read
// from the kernel's socket tables and the process folders under /proc.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn_server::tunnel {

/// Listening sockets of one table ("/proc/net/tcp" or "tcp6"): inode → port.
void read_listening_sockets(std::string_view table, std::map<std::uint64_t, std::uint16_t>& out);

/// The parent process id in a "/proc/{}/stat" text; 0 when it cannot be read.
std::uint32_t parent_of_stat(std::string_view stat);

/// The socket inode named by a descriptor's link target "socket:[N]".
std::optional<std::uint64_t> socket_inode(std::string_view link_target);

/// The ports, ascending, of listening sockets held by a process whose current
/// folder, or an ancestor's, is `worktree` or lies below it. Never fails:
/// whatever cannot be read is skipped. `proc` is the /proc folder.
std::vector<std::uint16_t> list_worktree_ports(const std::filesystem::path& worktree,
                                               const std::filesystem::path& proc = "/proc");

/// The ports as a JSON array of numbers.
tarn_core::json::Value ports_to_json(const std::vector<std::uint16_t>& ports);

}  // namespace tarn_server::tunnel
