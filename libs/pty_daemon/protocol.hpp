#pragma once
// The terminal-daemon wire protocol: one compact JSON object per line, the tag
// "type" first (camelCase variant names), members in snake_case, optional
// members always written (null when absent). The JSON forms are declared at
// the end of this file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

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
  // Keeps the output no reader has acknowledged, up to this many bytes
  // (memory, then a private file); none keeps only the scrollback.
  std::optional<uint64_t> spool_bytes;
  friend bool operator==(const Create&, const Create&) = default;
};
struct Write {
  std::string id;
  std::string data;
  // A writer that may send an input again names itself and numbers its
  // inputs; the session applies each number of a writer once.
  std::string from;
  std::optional<uint64_t> input;
  friend bool operator==(const Write&, const Write&) = default;
};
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
/// The snapshot a full attach would have given right after chunk `seq` (0:
/// before any output), without attaching; answered with a snapshot whose
/// last_seq is `seq`, or an error once that chunk is no longer kept.
struct SnapshotThrough {
  std::string id;
  uint32_t seq = 0;
  friend bool operator==(const SnapshotThrough&, const SnapshotThrough&) = default;
};
/// The reader has every chunk through `seq`: the spool lets go of them.
struct Acknowledge {
  std::string id;
  uint32_t seq = 0;
  friend bool operator==(const Acknowledge&, const Acknowledge&) = default;
};
}  // namespace request

/// Client to daemon; the alternatives in wire order. A struct rather than an
/// alias so that its JSON form can be declared.
struct Request : std::variant<request::Hello, request::Create, request::Write, request::Resize, request::Attach,
                              request::AttachAfter, request::Kill, request::Foreground, request::List,
                              request::Event, request::Take, request::Outside, request::Adopt,
                              request::Hibernate, request::Wake, request::Usage, request::Shutdown,
                              request::SnapshotThrough, request::Acknowledge> {
  using variant::variant;
};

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
  // Where the kept text starts and where the snapshot ends, as bytes of the
  // session's output since it began; a client that counts what it has read
  // learns how much it never got. Not sent by older daemons.
  std::optional<uint64_t> start_offset;
  std::optional<uint64_t> end_offset;
  // Not a screen but a gap: `data` is empty, the reader keeps its screen, the
  // output from where it is to `start_offset` is gone, and the chunks after
  // `last_seq` follow. A reader that does not know it starts over from an
  // empty screen, which is still whole from there on.
  bool gap = false;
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

/// Daemon to client; the alternatives in wire order (a struct, as Request).
struct Message : std::variant<message::Created, message::Ok, message::Error, message::Sessions, message::Snapshot,
                              message::Output, message::Exit, message::Foreground, message::Usage, message::Events,
                              message::Outside> {
  using variant::variant;
};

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

// ---- JSON forms: members in wire order; optional members are always written ----

namespace tarn_core::json {

template <>
struct Mapping<pty_daemon::PendingEvent> {
  static constexpr std::string_view name = "PendingEvent";
  static constexpr auto fields = std::tuple{
      field("harness", &pty_daemon::PendingEvent::harness),
      field("payload", &pty_daemon::PendingEvent::payload),
  };
};
template <>
struct Mapping<pty_daemon::OutsideSession> {
  static constexpr std::string_view name = "OutsideSession";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::OutsideSession::id),
      field("cwd", &pty_daemon::OutsideSession::cwd),
      field("program", &pty_daemon::OutsideSession::program),
  };
};
template <>
struct Mapping<pty_daemon::SessionUsage> {
  static constexpr std::string_view name = "SessionUsage";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::SessionUsage::id),
      field("memory_kib", &pty_daemon::SessionUsage::memory_kib),
      field("cpu_millis", &pty_daemon::SessionUsage::cpu_millis),
  };
};

template <>
struct Mapping<pty_daemon::request::Hello> {
  static constexpr std::string_view name = "Hello";
  static constexpr auto fields = std::tuple{field("token", &pty_daemon::request::Hello::token)};
};
template <>
struct Mapping<pty_daemon::request::Create> {
  static constexpr std::string_view name = "Create";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::Create::id).defaulted(),
      field("cwd", &pty_daemon::request::Create::cwd),
      field("program", &pty_daemon::request::Create::program),
      field("args", &pty_daemon::request::Create::args).defaulted(),
      field("env", &pty_daemon::request::Create::env).defaulted(),
      field("cols", &pty_daemon::request::Create::cols),
      field("rows", &pty_daemon::request::Create::rows),
      field("outside_app", &pty_daemon::request::Create::outside_app).defaulted(),
      field("spool_bytes", &pty_daemon::request::Create::spool_bytes).defaulted().omit_empty(),
  };
};
template <>
struct Mapping<pty_daemon::request::Write> {
  static constexpr std::string_view name = "Write";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::Write::id),
      field("data", &pty_daemon::request::Write::data),
      field("from", &pty_daemon::request::Write::from).defaulted().omit_empty(),
      field("input", &pty_daemon::request::Write::input).defaulted().omit_empty(),
  };
};
template <>
struct Mapping<pty_daemon::request::Resize> {
  static constexpr std::string_view name = "Resize";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::Resize::id),
      field("cols", &pty_daemon::request::Resize::cols),
      field("rows", &pty_daemon::request::Resize::rows),
  };
};
template <>
struct Mapping<pty_daemon::request::Attach> {
  static constexpr std::string_view name = "Attach";
  static constexpr auto fields = std::tuple{field("id", &pty_daemon::request::Attach::id)};
};
template <>
struct Mapping<pty_daemon::request::AttachAfter> {
  static constexpr std::string_view name = "AttachAfter";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::AttachAfter::id),
      field("after_seq", &pty_daemon::request::AttachAfter::after_seq),
  };
};
template <>
struct Mapping<pty_daemon::request::SnapshotThrough> {
  static constexpr std::string_view name = "SnapshotThrough";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::SnapshotThrough::id),
      field("seq", &pty_daemon::request::SnapshotThrough::seq),
  };
};
template <>
struct Mapping<pty_daemon::request::Acknowledge> {
  static constexpr std::string_view name = "Acknowledge";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::request::Acknowledge::id),
      field("seq", &pty_daemon::request::Acknowledge::seq),
  };
};
template <>
struct Mapping<pty_daemon::request::Kill> {
  static constexpr std::string_view name = "Kill";
  static constexpr auto fields = std::tuple{field("id", &pty_daemon::request::Kill::id)};
};
template <>
struct Mapping<pty_daemon::request::Foreground> {
  static constexpr std::string_view name = "Foreground";
  static constexpr auto fields = std::tuple{field("id", &pty_daemon::request::Foreground::id)};
};
template <>
struct Mapping<pty_daemon::request::List> {
  static constexpr std::string_view name = "List";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<pty_daemon::request::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = std::tuple{
      field("session", &pty_daemon::request::Event::session),
      field("harness", &pty_daemon::request::Event::harness),
      field("payload", &pty_daemon::request::Event::payload),
  };
};
template <>
struct Mapping<pty_daemon::request::Take> {
  static constexpr std::string_view name = "Take";
  static constexpr auto fields = std::tuple{field("session", &pty_daemon::request::Take::session)};
};
template <>
struct Mapping<pty_daemon::request::Outside> {
  static constexpr std::string_view name = "Outside";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<pty_daemon::request::Adopt> {
  static constexpr std::string_view name = "Adopt";
  static constexpr auto fields = std::tuple{field("session", &pty_daemon::request::Adopt::session)};
};
template <>
struct Mapping<pty_daemon::request::Hibernate> {
  static constexpr std::string_view name = "Hibernate";
  static constexpr auto fields = std::tuple{field("id", &pty_daemon::request::Hibernate::id)};
};
template <>
struct Mapping<pty_daemon::request::Wake> {
  static constexpr std::string_view name = "Wake";
  static constexpr auto fields = std::tuple{field("id", &pty_daemon::request::Wake::id)};
};
template <>
struct Mapping<pty_daemon::request::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<pty_daemon::request::Shutdown> {
  static constexpr std::string_view name = "Shutdown";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<pty_daemon::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 19> names = {
      "hello", "create", "write", "resize", "attach", "attachAfter", "kill", "foreground", "list",
      "event", "take", "outside", "adopt", "hibernate", "wake", "usage", "shutdown", "snapshotThrough",
      "acknowledge"};
};

template <>
struct Mapping<pty_daemon::message::Created> {
  static constexpr std::string_view name = "Created";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::message::Created::id),
      field("pid", &pty_daemon::message::Created::pid),
  };
};
template <>
struct Mapping<pty_daemon::message::Ok> {
  static constexpr std::string_view name = "Ok";
  static constexpr auto fields = std::tuple{};
};
template <>
struct Mapping<pty_daemon::message::Error> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::tuple{field("message", &pty_daemon::message::Error::message)};
};
template <>
struct Mapping<pty_daemon::message::Sessions> {
  static constexpr std::string_view name = "Sessions";
  static constexpr auto fields = std::tuple{field("ids", &pty_daemon::message::Sessions::ids)};
};
template <>
struct Mapping<pty_daemon::message::Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::message::Snapshot::id),
      field("data", &pty_daemon::message::Snapshot::data),
      field("last_seq", &pty_daemon::message::Snapshot::last_seq),
      field("pid", &pty_daemon::message::Snapshot::pid),
      field("start_offset", &pty_daemon::message::Snapshot::start_offset).omit_empty(),
      field("end_offset", &pty_daemon::message::Snapshot::end_offset).omit_empty(),
      field("gap", &pty_daemon::message::Snapshot::gap).defaulted().omit_empty(),
  };
};
template <>
struct Mapping<pty_daemon::message::Output> {
  static constexpr std::string_view name = "Output";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::message::Output::id),
      field("seq", &pty_daemon::message::Output::seq),
      field("data", &pty_daemon::message::Output::data),
  };
};
template <>
struct Mapping<pty_daemon::message::Exit> {
  static constexpr std::string_view name = "Exit";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::message::Exit::id),
      field("code", &pty_daemon::message::Exit::code),
  };
};
template <>
struct Mapping<pty_daemon::message::Foreground> {
  static constexpr std::string_view name = "Foreground";
  static constexpr auto fields = std::tuple{
      field("id", &pty_daemon::message::Foreground::id),
      field("group", &pty_daemon::message::Foreground::group),
  };
};
template <>
struct Mapping<pty_daemon::message::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{field("sessions", &pty_daemon::message::Usage::sessions)};
};
template <>
struct Mapping<pty_daemon::message::Events> {
  static constexpr std::string_view name = "Events";
  static constexpr auto fields = std::tuple{field("events", &pty_daemon::message::Events::events)};
};
template <>
struct Mapping<pty_daemon::message::Outside> {
  static constexpr std::string_view name = "Outside";
  static constexpr auto fields = std::tuple{field("sessions", &pty_daemon::message::Outside::sessions)};
};
template <>
struct Mapping<pty_daemon::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto tagging = internally_tagged("type");
  static constexpr std::array<std::string_view, 11> names = {
      "created", "ok", "error", "sessions", "snapshot", "output", "exit", "foreground", "usage", "events", "outside"};
};

}  // namespace tarn_core::json
