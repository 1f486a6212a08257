#pragma once
// Terminals of the Remote view that no daemon keeps: a host's login shell and
// the terminal a host's package installation runs in. Each is the local `ssh`
// on a pseudo-terminal of this process, pumped to the view as numbered
// events under an acknowledgement window of 8, so the desktop never runs more
// than a few frames ahead of what the view has drawn. When `ssh` ends, the
// session ends; nothing is replayed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "remote_wire/bounded_channel.hpp"

namespace tarn::remote::host_terminals {

inline constexpr std::size_t kMaxRemoteTerminals = 16;
inline constexpr std::uint16_t kMaxTerminalDimension = 4096;
inline constexpr std::size_t kMaxTerminalInput = 65'536;
inline constexpr std::uint32_t kUnackedFrames = 8;
inline constexpr std::size_t kReadChunk = 8'192;
inline constexpr std::size_t kQueuedChunks = 16;

namespace event {
struct Data {
  std::uint32_t seq = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Data&, const Data&) = default;
};
struct Exit {
  std::optional<std::uint32_t> code;
  friend bool operator==(const Exit&, const Exit&) = default;
};
}  // namespace event

/// What the view receives on its output channel.
struct RemoteTerminalEvent : std::variant<event::Data, event::Exit> {
  using variant::variant;
};

/// Delivers one event; false when the view's channel is gone.
using EventSink = std::function<bool(const RemoteTerminalEvent&)>;

struct RemoteTerminalError {
  enum class Kind { KeyInUse, TooMany, BadDimensions, NotAttached, Closing, InputTooLarge, InputBackedUp, UnknownFrame, Io };
  Kind kind = Kind::NotAttached;
  std::string action;   // Io only
  std::string message;  // Io only
  static RemoteTerminalError of(Kind kind) { return {kind, {}, {}}; }
  static RemoteTerminalError io(std::string action, std::string message) {
    return {Kind::Io, std::move(action), std::move(message)};
  }
  /// The sentence shown as it stands.
  std::string text() const;
};

/// A program and its arguments with the whole environment it gets.
struct TerminalCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

using Clock = std::chrono::steady_clock;

/// One run; shared by the table, the commands and its pump.
struct RemoteTerminalSession {
  explicit RemoteTerminalSession(std::string id) : id(std::move(id)) {}
  const std::string id;
  std::atomic<bool> closed{false};
  std::atomic<bool> ended{false};

  struct Input {
    remote_wire::ChannelSender<std::string> writer;
    int master = -1;
  };
  std::mutex input_mutex;
  std::optional<Input> input;  // from the start until the pump ends

  std::mutex credit_mutex;
  std::uint32_t sent_seq = 0;
  std::uint32_t acked_seq = 0;
  Clock::time_point last_ack = Clock::now();

  std::mutex lifecycle_mutex;
  std::condition_variable lifecycle;
  bool finished = false;
};

/// The pump's waits; tests shorten them.
struct PumpTimings {
  std::chrono::milliseconds step{20};
  std::chrono::seconds unacked_limit{29};  // more than this many whole seconds ends the run
  std::chrono::seconds drain{1};           // after the exit, more than this many whole seconds of quiet
};

/// One per desktop process, in the remote state.
class RemoteTerminalRegistry {
 public:
  explicit RemoteTerminalRegistry(PumpTimings timings = {}) : timings(timings) {}
  const PumpTimings timings;
  std::mutex mutex;
  bool closing = false;
  std::map<std::string, std::shared_ptr<RemoteTerminalSession>, std::less<>> by_key;
  std::map<std::string, std::shared_ptr<RemoteTerminalSession>, std::less<>> by_id;
};

/// Registers a session under `key` and starts its pump thread; the session
/// id once the program runs. `guard` lives as long as the session.
std::expected<std::string, RemoteTerminalError> open_remote_terminal(
    const std::shared_ptr<RemoteTerminalRegistry>& table, const std::string& key, TerminalCommand command,
    std::uint16_t cols, std::uint16_t rows, EventSink sink, std::shared_ptr<void> guard = nullptr);

/// Removes the key's entry and closes its session; nothing when absent.
void close_keyed_terminal(RemoteTerminalRegistry& table, std::string_view key);
/// Closes every keyed session with this id; always succeeds.
void close_remote_terminal(RemoteTerminalRegistry& table, std::string_view id);
/// The session while it holds its key.
std::shared_ptr<RemoteTerminalSession> find_remote_terminal(RemoteTerminalRegistry& table, std::string_view id);
std::expected<void, RemoteTerminalError> write_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                               std::string_view data);
std::expected<void, RemoteTerminalError> resize_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                                std::uint16_t cols, std::uint16_t rows);
std::expected<void, RemoteTerminalError> ack_remote_terminal(RemoteTerminalRegistry& table, std::string_view id,
                                                             std::uint32_t seq);
/// Removes the id and, only when it still points to this session, the key;
/// true when the key was removed.
bool detach_remote_terminal(RemoteTerminalRegistry& table, const std::string& key, const std::string& id);
/// At exit: refuses later opens, closes every session and waits up to `wait` for them.
void shutdown_remote_terminals(RemoteTerminalRegistry& table, std::chrono::milliseconds wait = std::chrono::seconds(1));

/// A host's login shell: the base ssh command for `alias` with "-o
/// ClearAllForwardings=yes -tt -e none -- alias" and the remote command.
/// "Invalid SSH host" for a host id that is no UUID.
std::expected<TerminalCommand, std::string> host_shell_command(std::string_view host_id, std::string_view alias);

/// The pump's thread body (thread "remote-terminal"); runs until the session ends.
void open_ssh_pty(std::shared_ptr<RemoteTerminalSession> session, TerminalCommand command, std::uint16_t cols,
                  std::uint16_t rows, std::weak_ptr<RemoteTerminalRegistry> table, std::string key, EventSink sink,
                  std::function<void(std::expected<void, RemoteTerminalError>)> started, PumpTimings timings);

}  // namespace tarn::remote::host_terminals

template <>
struct tarn_core::json::Mapping<tarn::remote::host_terminals::event::Data> {
  using R = tarn::remote::host_terminals::event::Data;
  static constexpr std::string_view name = "RemoteTerminalData";
  static constexpr auto fields = std::tuple{field("seq", &R::seq), field("bytes", &R::bytes)};
};
template <>
struct tarn_core::json::Mapping<tarn::remote::host_terminals::event::Exit> {
  using R = tarn::remote::host_terminals::event::Exit;
  static constexpr std::string_view name = "RemoteTerminalExit";
  static constexpr auto fields = std::tuple{field("code", &R::code)};
};
template <>
struct tarn_core::json::Mapping<tarn::remote::host_terminals::RemoteTerminalEvent> {
  static constexpr std::string_view name = "RemoteTerminalEvent";
  static constexpr auto tagging = internally_tagged("kind");
  static constexpr std::array<std::string_view, 2> names = {"data", "exit"};
};
