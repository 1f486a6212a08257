#pragma once
// One HTTP/1.1 exchange with the hook hub over its Unix socket, as the relay
// and the tool client make it: connect, write the whole request within a
// limit, read the answer within a limit; or through the hub's door, for a
// process that may not open a socket.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_core::agents::hub_client {

// NoAnswer: the hub ended or reset the connection before the first byte of
// an answer, as one whose process quits does.
enum class Failure { Connect, Write, Read, NoAnswer };

/// The request bytes: the given header lines in order, Content-Length,
/// "Connection: close", a blank line and the body.
std::string build_request(std::string_view path, std::string_view first_header, std::string_view second_header,
                          std::string_view body);

struct Exchange {
  std::chrono::milliseconds write_limit;
  std::chrono::milliseconds read_limit;  // for each read
  std::optional<std::size_t> read_at_most;  // none: to the end of the answer
  bool single_read = false;                 // stop after the first read
  // The hub's door (hub_door.hpp), for a process that may not open a socket; empty: none.
  std::string door;
};

/// Sends `request` to the socket at `socket_path` and answers the bytes read,
/// or the step that failed. A read limit reached counts as a read failure; an
/// end or reset before any byte of answer is `NoAnswer`, never an empty answer.
/// Where this process may not open a socket, the request goes through the door.
std::expected<std::string, Failure> exchange(const std::string& socket_path, std::string_view request,
                                             const Exchange& how);

}  // namespace tarn_core::agents::hub_client
