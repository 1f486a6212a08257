#pragma once
// The frames of the link and everything they carry, in both directions: the
// frame record, its body `Message` (tagged by "type" with content "data"), the
// stream events `ServerEvent` (tagged by "event"), a hook report, and a
// request's outcome with its failure record.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/json.hpp"
#include "remote_wire/record_mapping.hpp"
#include "remote_wire/requests.hpp"
#include "remote_wire/uuid.hpp"

namespace remote_wire {

enum class RpcFailureKind {
  Git,
  ChangeRefused,
  InvalidCommit,
  PushUnavailable,
  GhNotInstalled,
  GhNotLoggedIn,
  GhNoRemote,
  GitHub,
  PullRequest,
  InvalidPullRequest,
  PullRequestExists,
  NoDifference,
  InvalidPath,
  PathNotFound,
  NotADirectory,
  NotAFile,
  FileTooLarge,
  BinaryFile,
  FileChanged,
  FileSystem,
  WorktreeHasChanges,
  CommitDraft,
  Internal,
};

/// The failure of one request; shown to people by its message alone.
struct RpcFailure {
  RpcFailureKind kind = RpcFailureKind::Internal;
  std::string message;
  friend bool operator==(const RpcFailure&, const RpcFailure&) = default;
};

/// The result of a request that succeeded: any JSON value, null included.
struct OkValue {
  tarn_core::json::Value value;
  friend bool operator==(const OkValue&, const OkValue&) = default;
};

/// {"Ok": value} or {"Err": failure}.
struct Outcome : std::variant<OkValue, RpcFailure> {
  using variant::variant;
};

struct HookReport {
  tarn_core::agents::HarnessId harness = tarn_core::agents::HarnessId::Claude;
  tarn_core::json::Value payload;  // the hook's JSON as the agent produced it
  friend bool operator==(const HookReport&, const HookReport&) = default;
};

namespace event {

struct AgentHook {
  std::string session;
  HookReport report;
  friend bool operator==(const AgentHook&, const AgentHook&) = default;
};
struct AgentTool {
  std::string session;
  Uuid id;
  std::string tool;
  tarn_core::json::Value arguments;
  friend bool operator==(const AgentTool&, const AgentTool&) = default;
};
struct WatchChanged {
  std::vector<std::string> directories;  // relative to the worktree, "" for its root
  bool everything = false;               // too many to list: read everything again
  bool git = false;                      // the index or HEAD was written
  friend bool operator==(const WatchChanged&, const WatchChanged&) = default;
};
struct WatchError {
  std::string message;
  friend bool operator==(const WatchError&, const WatchError&) = default;
};
struct TerminalSnapshot {
  std::string session;
  std::string data;
  std::uint32_t last_seq = 0;
  std::optional<std::uint32_t> pid;
  // As the daemon's snapshot gives them: where its text starts and ends in the
  // terminal's output, counted in bytes; left out when the daemon gave none.
  std::optional<std::uint64_t> start_offset;
  std::optional<std::uint64_t> end_offset;
  // As the daemon's: a gap in the output rather than a screen (`data` empty),
  // after which the chunks the host still kept follow.
  bool gap = false;
  friend bool operator==(const TerminalSnapshot&, const TerminalSnapshot&) = default;
};
struct TerminalOutput {
  std::string session;
  std::uint32_t seq = 0;
  std::string data;
  friend bool operator==(const TerminalOutput&, const TerminalOutput&) = default;
};
struct TerminalExit {
  std::string session;
  std::optional<std::int32_t> code;
  friend bool operator==(const TerminalExit&, const TerminalExit&) = default;
};
struct TerminalError {
  std::string session;
  std::string message;
  friend bool operator==(const TerminalError&, const TerminalError&) = default;
};
struct TunnelData {
  std::vector<std::uint8_t> data;
  friend bool operator==(const TunnelData&, const TunnelData&) = default;
};
struct TunnelClosed {
  friend bool operator==(const TunnelClosed&, const TunnelClosed&) = default;
};
struct TunnelError {
  std::string message;
  friend bool operator==(const TunnelError&, const TunnelError&) = default;
};

}  // namespace event

struct ServerEvent
    : std::variant<event::AgentHook, event::AgentTool, event::WatchChanged, event::WatchError, event::TerminalSnapshot,
                   event::TerminalOutput, event::TerminalExit, event::TerminalError, event::TunnelData,
                   event::TunnelClosed, event::TunnelError> {
  using variant::variant;
};

namespace message {

struct Hello {
  std::uint32_t version = 0;
  std::optional<Uuid> journal;  // the server's journal; left out when none
  // A server that writes a numbered terminal input once, however often it comes.
  bool numbered_input = false;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Request {
  Uuid id;  // names the request in the host's journal, the same on a resend
  remote_wire::Request request;
  friend bool operator==(const Request&, const Request&) = default;
};
struct WatchSubscribe {
  std::string path;
  friend bool operator==(const WatchSubscribe&, const WatchSubscribe&) = default;
};
struct WatchStop {
  friend bool operator==(const WatchStop&, const WatchStop&) = default;
};
struct StreamCredit {
  friend bool operator==(const StreamCredit&, const StreamCredit&) = default;
};
struct TunnelCredit {
  friend bool operator==(const TunnelCredit&, const TunnelCredit&) = default;
};
struct StreamAbort {
  friend bool operator==(const StreamAbort&, const StreamAbort&) = default;
};
struct StreamFailed {
  friend bool operator==(const StreamFailed&, const StreamFailed&) = default;
};
struct TerminalAttach {
  std::string session;
  std::uint32_t after_seq = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalAttach&, const TerminalAttach&) = default;
};
struct TerminalWrite {
  std::string data;
  // The desktop's name for itself and its number for this input, so an input
  // sent again on a fresh link is written once; left out by older desktops.
  std::string from;
  std::optional<std::uint64_t> input;
  friend bool operator==(const TerminalWrite&, const TerminalWrite&) = default;
};
struct TerminalResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalResize&, const TerminalResize&) = default;
};
struct TerminalKill {
  friend bool operator==(const TerminalKill&, const TerminalKill&) = default;
};
struct TerminalDetach {
  friend bool operator==(const TerminalDetach&, const TerminalDetach&) = default;
};
struct TunnelOpen {
  std::uint16_t port = 0;
  friend bool operator==(const TunnelOpen&, const TunnelOpen&) = default;
};
struct TunnelData {
  std::vector<std::uint8_t> data;
  friend bool operator==(const TunnelData&, const TunnelData&) = default;
};
struct TunnelClose {
  friend bool operator==(const TunnelClose&, const TunnelClose&) = default;
};
/// On a terminal's stream: the desktop has taken every output through
/// `seq`, which the host need keep no longer.
struct TerminalAck {
  std::uint32_t seq = 0;
  friend bool operator==(const TerminalAck&, const TerminalAck&) = default;
};
struct AgentToolReply {
  Uuid id;  // the agentTool event's
  tarn_core::json::Value result;
  friend bool operator==(const AgentToolReply&, const AgentToolReply&) = default;
};

}  // namespace message

struct Message
    : std::variant<message::Hello, message::Ping, message::Pong, message::Request, Outcome, ServerEvent,
                   message::WatchSubscribe, message::WatchStop, message::StreamCredit, message::TunnelCredit,
                   message::StreamAbort, message::StreamFailed, message::TerminalAttach, message::TerminalWrite,
                   message::TerminalResize, message::TerminalKill, message::TerminalDetach, message::TunnelOpen,
                   message::TunnelData, message::TunnelClose, message::AgentToolReply, message::TerminalAck> {
  using variant::variant;
};

/// One unit of the link. `seq` counts the sender's frames (0 for the greeting),
/// `ack` repeats the last `seq` received from the other side.
struct Frame {
  std::uint32_t channel = 0;
  std::uint64_t seq = 0;
  std::uint64_t ack = 0;
  Message body;
  friend bool operator==(const Frame&, const Frame&) = default;
};

/// Reads one frame body by the link's rules: members in any order, unknown
/// members skipped, none twice; the content records are objects, while the
/// frame, message, event, failure, hook report, request, checkout and operation
/// may also come as arrays. The failure is the reader's text.
std::expected<Message, std::string> read_message(std::string_view body);

}  // namespace remote_wire


template <>
struct tarn_core::json::Mapping<remote_wire::RpcFailureKind> {
  using E = remote_wire::RpcFailureKind;
  static constexpr std::string_view name = "RpcFailureKind";
  static constexpr auto names = enum_names<E>({{E::Git, "git"},
                                               {E::ChangeRefused, "changeRefused"},
                                               {E::InvalidCommit, "invalidCommit"},
                                               {E::PushUnavailable, "pushUnavailable"},
                                               {E::GhNotInstalled, "ghNotInstalled"},
                                               {E::GhNotLoggedIn, "ghNotLoggedIn"},
                                               {E::GhNoRemote, "ghNoRemote"},
                                               {E::GitHub, "gitHub"},
                                               {E::PullRequest, "pullRequest"},
                                               {E::InvalidPullRequest, "invalidPullRequest"},
                                               {E::PullRequestExists, "pullRequestExists"},
                                               {E::NoDifference, "noDifference"},
                                               {E::InvalidPath, "invalidPath"},
                                               {E::PathNotFound, "pathNotFound"},
                                               {E::NotADirectory, "notADirectory"},
                                               {E::NotAFile, "notAFile"},
                                               {E::FileTooLarge, "fileTooLarge"},
                                               {E::BinaryFile, "binaryFile"},
                                               {E::FileChanged, "fileChanged"},
                                               {E::FileSystem, "fileSystem"},
                                               {E::WorktreeHasChanges, "worktreeHasChanges"},
                                               {E::CommitDraft, "commitDraft"},
                                               {E::Internal, "internal"}});
};
TARN_WIRE_RECORD_POSITIONAL(remote_wire::RpcFailure, "RpcFailure", field("kind", &R::kind), field("message", &R::message))
template <>
struct tarn_core::json::Mapping<remote_wire::OkValue> {
  static constexpr auto wrapped = &remote_wire::OkValue::value;
};
template <>
struct tarn_core::json::Mapping<remote_wire::Outcome> {
  static constexpr std::string_view name = "Outcome";
  static constexpr auto tagging = externally_tagged();
  static constexpr std::array<std::string_view, 2> names = {"Ok", "Err"};
};
TARN_WIRE_RECORD_POSITIONAL(remote_wire::HookReport, "HookReport", field("harness", &R::harness), field("payload", &R::payload))

TARN_WIRE_RECORD(remote_wire::event::AgentHook, "AgentHook", field("session", &R::session), field("report", &R::report))
TARN_WIRE_RECORD(remote_wire::event::AgentTool, "AgentTool", field("session", &R::session), field("id", &R::id),
                 field("tool", &R::tool), field("arguments", &R::arguments))
TARN_WIRE_RECORD(remote_wire::event::WatchChanged, "WatchChanged", field("directories", &R::directories),
                 field("everything", &R::everything), field("git", &R::git))
TARN_WIRE_RECORD(remote_wire::event::WatchError, "WatchError", field("message", &R::message))
TARN_WIRE_RECORD(remote_wire::event::TerminalSnapshot, "TerminalSnapshot", field("session", &R::session),
                 field("data", &R::data), field("last_seq", &R::last_seq), field("pid", &R::pid),
                 field("start_offset", &R::start_offset).omit_empty(),
                 field("end_offset", &R::end_offset).omit_empty(),
                 field("gap", &R::gap).defaulted().omit_empty())
TARN_WIRE_RECORD(remote_wire::event::TerminalOutput, "TerminalOutput", field("session", &R::session),
                 field("seq", &R::seq), field("data", &R::data))
TARN_WIRE_RECORD(remote_wire::event::TerminalExit, "TerminalExit", field("session", &R::session),
                 field("code", &R::code))
TARN_WIRE_RECORD(remote_wire::event::TerminalError, "TerminalError", field("session", &R::session),
                 field("message", &R::message))
TARN_WIRE_RECORD(remote_wire::event::TunnelData, "TunnelData", field("data", &R::data))
TARN_WIRE_RECORD(remote_wire::event::TunnelClosed, "TunnelClosed")
TARN_WIRE_RECORD(remote_wire::event::TunnelError, "TunnelError", field("message", &R::message))
template <>
struct tarn_core::json::Mapping<remote_wire::ServerEvent> {
  static constexpr std::string_view name = "ServerEvent";
  static constexpr auto tagging = adjacently_tagged("event", "data");
  static constexpr bool positional = true;
  static constexpr std::array<std::string_view, 11> names = {
      "agentHook",     "agentTool",    "watchChanged",  "watchError", "terminalSnapshot", "terminalOutput",
      "terminalExit",  "terminalError", "tunnelData",   "tunnelClosed", "tunnelError"};
};

TARN_WIRE_RECORD(remote_wire::message::Hello, "Hello", field("version", &R::version),
                 field("journal", &R::journal).omit_empty(),
                 field("numbered_input", &R::numbered_input).defaulted().omit_empty())
TARN_WIRE_RECORD(remote_wire::message::Ping, "Ping")
TARN_WIRE_RECORD(remote_wire::message::Pong, "Pong")
TARN_WIRE_RECORD(remote_wire::message::Request, "Request", field("id", &R::id), field("request", &R::request))
TARN_WIRE_RECORD(remote_wire::message::WatchSubscribe, "WatchSubscribe", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::message::WatchStop, "WatchStop")
TARN_WIRE_RECORD(remote_wire::message::StreamCredit, "StreamCredit")
TARN_WIRE_RECORD(remote_wire::message::TunnelCredit, "TunnelCredit")
TARN_WIRE_RECORD(remote_wire::message::StreamAbort, "StreamAbort")
TARN_WIRE_RECORD(remote_wire::message::StreamFailed, "StreamFailed")
TARN_WIRE_RECORD(remote_wire::message::TerminalAttach, "TerminalAttach", field("session", &R::session),
                 field("after_seq", &R::after_seq), field("cols", &R::cols), field("rows", &R::rows))
TARN_WIRE_RECORD(remote_wire::message::TerminalWrite, "TerminalWrite", field("data", &R::data),
                 field("from", &R::from).defaulted().omit_empty(),
                 field("input", &R::input).defaulted().omit_empty())
TARN_WIRE_RECORD(remote_wire::message::TerminalResize, "TerminalResize", field("cols", &R::cols),
                 field("rows", &R::rows))
TARN_WIRE_RECORD(remote_wire::message::TerminalKill, "TerminalKill")
TARN_WIRE_RECORD(remote_wire::message::TerminalDetach, "TerminalDetach")
TARN_WIRE_RECORD(remote_wire::message::TunnelOpen, "TunnelOpen", field("port", &R::port))
TARN_WIRE_RECORD(remote_wire::message::TunnelData, "TunnelData", field("data", &R::data))
TARN_WIRE_RECORD(remote_wire::message::TunnelClose, "TunnelClose")
TARN_WIRE_RECORD(remote_wire::message::AgentToolReply, "AgentToolReply", field("id", &R::id),
                 field("result", &R::result))
TARN_WIRE_RECORD(remote_wire::message::TerminalAck, "TerminalAck", field("seq", &R::seq))
template <>
struct tarn_core::json::Mapping<remote_wire::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr auto tagging = adjacently_tagged("type", "data");
  static constexpr bool positional = true;
  static constexpr std::array<std::string_view, 22> names = {
      "hello",        "ping",          "pong",           "request",        "response",       "event",
      "watchSubscribe", "watchStop",   "streamCredit",   "tunnelCredit",   "streamAbort",    "streamFailed",
      "terminalAttach", "terminalWrite", "terminalResize", "terminalKill", "terminalDetach", "tunnelOpen",
      "tunnelData",   "tunnelClose",   "agentToolReply", "terminalAck"};
};
TARN_WIRE_RECORD_POSITIONAL(remote_wire::Frame, "Frame", field("channel", &R::channel), field("seq", &R::seq),
                 field("ack", &R::ack), field("body", &R::body))
