#pragma once
// The terminal events and `AppEventSink`, the base session sink that emits
// them and feeds the output channels.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/session_record_sink.hpp"

namespace tarn::terminal {

struct TerminalCreated {
  static constexpr std::string_view kEventName = "terminal-created";
  TerminalInfo session;
};
struct TerminalExit {
  static constexpr std::string_view kEventName = "terminal-exit";
  std::string id;
  std::optional<std::int32_t> exit_code;
  bool reconnectable = false;
};
struct TerminalClosed {
  static constexpr std::string_view kEventName = "terminal-closed";
  std::string id;
};
struct AgentStatusChanged {
  static constexpr std::string_view kEventName = "agent-status-changed";
  std::string id;
  std::optional<HarnessId> harness;
  std::optional<AgentStatus> status;
};
struct TerminalTitleChanged {
  static constexpr std::string_view kEventName = "terminal-title-changed";
  std::string id;
  std::string title;
};
struct TerminalOutputDropped {
  static constexpr std::string_view kEventName = "terminal-output-dropped";
  std::string id;
  std::optional<std::uint64_t> bytes;
};

/// A service that follows terminals beside the screen; registered once in the
/// state registry under this type, it hears every status change, final exit and close.
class SessionEventListener {
 public:
  virtual ~SessionEventListener() = default;
  virtual void agent_status_changed(const std::string& id, std::optional<AgentStatus> status) = 0;
  /// The terminal's program ended for good (not a session that can be started again).
  virtual void terminal_exited(const std::string& id) = 0;
  virtual void terminal_closed(const std::string& id) = 0;
};

/// Where the person's keys go when a service is registered under this type
/// (the agent wake, which holds a wake back while they type); without one
/// they go straight to the session.
class TerminalInputRoute {
 public:
  virtual ~TerminalInputRoute() = default;
  virtual std::expected<void, TerminalError> write_terminal_input(const std::string& id, std::string_view input) = 0;
};

/// Emits the typed events and tells the registered `SessionEventListener`,
/// and the browser of status changes; output goes to the attached channel.
class AppEventSink final : public SessionRecordSink {
 public:
  AppEventSink(AppHandle app, std::shared_ptr<OutputChannels> channels)
      : app_(app), channels_(std::move(channels)) {}

  void on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) override;
  void on_exited(const std::string& id, std::optional<std::int32_t> code) override;
  void on_lost(const std::string& id, std::optional<std::int32_t> code) override;
  void on_agent_status(const std::string& id, std::optional<HarnessId> harness,
                       std::optional<AgentStatus> status) override;
  void on_resume_id(const std::string& id, HarnessId harness, const std::string& resume_id) override;
  void on_created(const TerminalInfo& info) override;
  void on_closed(const std::string& id) override;
  void on_title(const std::string& id, const std::string& title) override;
  void on_output_dropped(const std::string& id, std::optional<std::uint64_t> bytes) override;
  bool await_page(const std::string& id, std::chrono::milliseconds most) override;

 private:
  template <typename Event>
  void emit(const Event& event);

  AppHandle app_;
  std::shared_ptr<OutputChannels> channels_;
};

}  // namespace tarn::terminal

template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalCreated> {
  static constexpr std::string_view name = "TerminalCreated";
  static constexpr auto fields = std::tuple{field("session", &tarn::terminal::TerminalCreated::session)};
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalExit> {
  using T = tarn::terminal::TerminalExit;
  static constexpr std::string_view name = "TerminalExit";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("exitCode", &T::exit_code),
                                            field("reconnectable", &T::reconnectable).defaulted()};
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalClosed> {
  static constexpr std::string_view name = "TerminalClosed";
  static constexpr auto fields = std::tuple{field("id", &tarn::terminal::TerminalClosed::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::AgentStatusChanged> {
  using T = tarn::terminal::AgentStatusChanged;
  static constexpr std::string_view name = "AgentStatusChanged";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("harness", &T::harness), field("status", &T::status)};
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalOutputDropped> {
  using T = tarn::terminal::TerminalOutputDropped;
  static constexpr std::string_view name = "TerminalOutputDropped";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("bytes", &T::bytes).doc("Bytes of older output that never reached the screen; None when not known."),
  };
};
template <>
struct tarn_core::json::Mapping<tarn::terminal::TerminalTitleChanged> {
  using T = tarn::terminal::TerminalTitleChanged;
  static constexpr std::string_view name = "TerminalTitleChanged";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("title", &T::title)};
};
