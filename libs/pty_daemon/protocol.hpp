#pragma once
// The terminal-daemon wire protocol: one compact JSON object per line, the tag
// "type" first (camelCase variant names), members in snake_case, optional
// members always written (null when absent).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pty_daemon {

struct PendingEvent {
  std::string harness;
  std::string payload;
  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

struct OutsideSession {
  std::string id;
  std::string cwd;
  std::string program;
  friend bool operator==(const OutsideSession&, const OutsideSession&) = default;
};

struct SessionUsage {
  std::string id;
  uint64_t memory_kib = 0;
  uint64_t cpu_millis = 0;
  friend bool operator==(const SessionUsage&, const SessionUsage&) = default;
};

namespace request {
struct Hello { std::string token; friend bool operator==(const Hello&, const Hello&) = default; };
struct Create {
  std::string id;
  std::string cwd;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool outside_app = false;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Write { std::string id; std::string data; friend bool operator==(const Write&, const Write&) = default; };
struct Resize {
  std::string id;
  uint16_t cols = 0;
  uint16_t rows = 0;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct Attach { std::string id; friend bool operator==(const Attach&, const Attach&) = default; };
struct AttachAfter {
  std::string id;
  uint32_t after_seq = 0;
  friend bool operator==(const AttachAfter&, const AttachAfter&) = default;
};
struct Kill { std::string id; friend bool operator==(const Kill&, const Kill&) = default; };
struct Foreground { std::string id; friend bool operator==(const Foreground&, const Foreground&) = default; };
struct List { friend bool operator==(const List&, const List&) = default; };
struct Event {
  std::string session;
  std::string harness;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};
struct Take { std::string session; friend bool operator==(const Take&, const Take&) = default; };
struct Outside { friend bool operator==(const Outside&, const Outside&) = default; };
struct Adopt { std::string session; friend bool operator==(const Adopt&, const Adopt&) = default; };
struct Hibernate { std::string id; friend bool operator==(const Hibernate&, const Hibernate&) = default; };
struct Wake { std::string id; friend bool operator==(const Wake&, const Wake&) = default; };
struct Usage { friend bool operator==(const Usage&, const Usage&) = default; };
struct Shutdown { friend bool operator==(const Shutdown&, const Shutdown&) = default; };
}  // namespace request

/// Client to daemon; the alternatives in wire order.
using Request = std::variant<request::Hello, request::Create, request::Write, request::Resize, request::Attach,
                             request::AttachAfter, request::Kill, request::Foreground, request::List,
                             request::Event, request::Take, request::Outside, request::Adopt,
                             request::Hibernate, request::Wake, request::Usage, request::Shutdown>;

namespace message {
struct Created {
  std::string id;
  std::optional<uint32_t> pid;
  friend bool operator==(const Created&, const Created&) = default;
};
struct Ok { friend bool operator==(const Ok&, const Ok&) = default; };
struct Error { std::string message; friend bool operator==(const Error&, const Error&) = default; };
struct Sessions { std::vector<std::string> ids; friend bool operator==(const Sessions&, const Sessions&) = default; };
struct Snapshot {
  std::string id;
  std::string data;
  uint32_t last_seq = 0;
  std::optional<uint32_t> pid;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Output {
  std::string id;
  uint32_t seq = 0;
  std::string data;
  friend bool operator==(const Output&, const Output&) = default;
};
struct Exit {
  std::string id;
  std::optional<int32_t> code;
  friend bool operator==(const Exit&, const Exit&) = default;
};
struct Foreground {
  std::string id;
  std::optional<int32_t> group;
  friend bool operator==(const Foreground&, const Foreground&) = default;
};
struct Usage { std::vector<SessionUsage> sessions; friend bool operator==(const Usage&, const Usage&) = default; };
struct Events { std::vector<PendingEvent> events; friend bool operator==(const Events&, const Events&) = default; };
struct Outside {
  std::vector<OutsideSession> sessions;
  friend bool operator==(const Outside&, const Outside&) = default;
};
}  // namespace message

/// Daemon to client; the alternatives in wire order.
using Message = std::variant<message::Created, message::Ok, message::Error, message::Sessions, message::Snapshot,
                             message::Output, message::Exit, message::Foreground, message::Usage, message::Events,
                             message::Outside>;

/// The refusal of a connection whose first line is not a correct hello.
inline constexpr std::string_view kTokenRefusal = "not allowed: the token is missing or wrong";
/// The last line to a client whose queue overflowed.
inline constexpr std::string_view kFellBehind = "terminal daemon client fell behind";

/// The request as one compact JSON line, line feed included.
std::string encode_request_line(const Request& request);

/// The message as one compact JSON line, line feed included.
std::string encode_message_line(const Message& message);

/// Parses one line (without its line end) as a request; the error is a
/// one-line description of the fault.
std::expected<Request, std::string> parse_daemon_request(std::string_view line);

/// Parses one line (without its line end) as a message.
std::expected<Message, std::string> parse_daemon_message(std::string_view line);

/// The message in debug notation, e.g. `Error { message: "..." }`.
std::string debug_text(const Message& message);

namespace daemon_host {

/// Writes the request line to `fd` in one write-all; gives the system's error.
std::expected<void, int> encode_daemon_request(int fd, const Request& request);

}  // namespace daemon_host

/// Writes the message line to `fd` in one write-all; gives the system's error.
std::expected<void, int> encode_daemon_message(int fd, const Message& message);

}  // namespace pty_daemon
