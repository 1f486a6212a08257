#pragma once
// The records that describe terminal sessions to the UI: a session's
// information, its attach snapshot, and the error of every terminal operation.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "config/app_config.hpp"
#include "core/agents/activity.hpp"
#include "core/json_record.hpp"
#include "core/unix_secs.hpp"
#include "error/ipc_error.hpp"

namespace tarn::terminal {

using tarn_core::agents::AgentStatus;
using tarn_core::agents::HarnessId;

struct TerminalInfo {
  std::string id;
  std::string worktree_path;
  std::optional<std::string> command;
  std::string shell;
  bool running = false;
  bool hibernated = false;
  std::optional<std::int32_t> exit_code;
  tarn_core::UnixSecs started_at = 0;
  std::optional<HarnessId> harness;
  std::optional<AgentStatus> agent_status;
  bool restorable = false;
  std::optional<std::string> title;
  friend bool operator==(const TerminalInfo&, const TerminalInfo&) = default;
};

struct TerminalSnapshot {
  std::string data;
  std::uint32_t last_seq = 0;
  bool running = false;
  std::optional<std::int32_t> exit_code;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  // Counted in bytes of the output chunks since the session began: where the
  // snapshot ends, and (not sent) where its kept text starts, when known.
  std::uint64_t end_offset = 0;
  std::optional<std::uint64_t> start_offset;
};

/// One chunk of live output on an output channel: 4 bytes of little-endian
/// sequence number, then the bytes. Exists to name the channel's element type.
struct OutputBytes {};

/// The error of every terminal operation; `message()` is the text the UI shows.
struct TerminalError {
  enum class Kind { NotFound, Exited, MissingDirectory, InvalidSize, SpawnFailed, Io, Message };
  Kind kind = Kind::Message;
  std::string detail;  // the id, the folder, the reason or the whole sentence

  static TerminalError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static TerminalError exited() { return {Kind::Exited, {}}; }
  static TerminalError missing_directory(std::string folder) { return {Kind::MissingDirectory, std::move(folder)}; }
  static TerminalError invalid_size() { return {Kind::InvalidSize, {}}; }
  static TerminalError spawn_failed(std::string reason) { return {Kind::SpawnFailed, std::move(reason)}; }
  static TerminalError io(std::string reason) { return {Kind::Io, std::move(reason)}; }
  static TerminalError text(std::string sentence) { return {Kind::Message, std::move(sentence)}; }

  /// The display text ("terminal not found: {id}", ...).
  std::string message() const;
  friend bool operator==(const TerminalError&, const TerminalError&) = default;
};

/// The largest column and row count a terminal takes.
inline constexpr std::uint16_t kMaxTerminalDimension = 4096;

/// The one size rule of creating and resizing: InvalidSize for 0 columns or
/// rows; "Terminal dimensions must be between 1 and 4096" above the limit.
std::expected<void, TerminalError> check_size(std::uint16_t cols, std::uint16_t rows);

/// terminalNotFound for NotFound, terminalNotRunning for Exited, terminal otherwise.
error::IpcError to_ipc_error(TerminalError error);


}  // namespace tarn::terminal

template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalInfo> {
  using T = tarn::terminal::TerminalInfo;
  static constexpr std::string_view name = "TerminalInfo";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("worktreePath", &T::worktree_path),
      field("command", &T::command),
      field("shell", &T::shell),
      field("running", &T::running),
      field("hibernated", &T::hibernated)
          .doc("The daemon froze the session to save CPU. Typing into it runs it again."),
      field("exitCode", &T::exit_code),
      field("startedAt", &T::started_at)
          .doc("When the session started."),
      field("harness", &T::harness)
          .doc("The agent CLI this session runs; None for a plain shell."),
      field("agentStatus", &T::agent_status)
          .doc("The agent's status while it runs; None for a plain shell or an exited session."),
      field("restorable", &T::restorable)
          .doc("A local program can restart, or an SSH transport can rejoin the still-running remote pane."),
      field("title", &T::title)
          .doc("The name the agent keeps for its conversation, when it has one."),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalSnapshot> {
  using T = tarn::terminal::TerminalSnapshot;
  static constexpr std::string_view name = "TerminalSnapshot";
  static constexpr auto fields = std::tuple{
      field("data", &T::data),
      field("lastSeq", &T::last_seq).doc("`seq` of the last chunk contained in `data`; 0 when there is no output yet."),
      field("running", &T::running),
      field("exitCode", &T::exit_code),
      field("cols", &T::cols)
          .doc("The size the session runs at: the screen takes it before replaying `data`, which was drawn for it."),
      field("rows", &T::rows),
      field("endOffset", &T::end_offset)
          .doc("The bytes of output through `lastSeq`, as the chunks count them: a view that adds the chunks it\n"
               "draws and attaches again tells by that sum what it has drawn."),
  };
};
