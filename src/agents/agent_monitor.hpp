#pragma once
// The agent monitor of one terminal: a thread "agent-monitor-{id}" that
// decides which agent runs in the terminal and what it is doing, from the
// agent's hooks, the program in the terminal's foreground and the user's
// having seen the terminal.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "agents/agent_record_sink.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/activity.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;
using tarn_core::agents::HookSink;
using tarn_core::agents::HookEvent;

using tarn_core::agents::AgentStatus;

/// The agent of a terminal, shared by the session, the manager and the monitor.
class AgentState {
 public:
  struct Value {
    std::optional<HarnessId> harness;
    AgentStatus status = AgentStatus::Unknown;
  };
  explicit AgentState(std::optional<HarnessId> harness) : value_{harness, AgentStatus::Unknown} {}
  Value get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(Value value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  void set_status(AgentStatus status) {
    std::lock_guard lock(mutex_);
    value_.status = status;
  }

 private:
  mutable std::mutex mutex_;
  Value value_;
};

/// What the terminal's foreground shows.
struct ForegroundAnswer {
  enum class Kind { Undetermined, Shell, CommandLine };
  Kind kind = Kind::Undetermined;
  std::vector<std::string> argv;
};

/// What the shell holds while it has the terminal's foreground.
struct ShellState {
  /// Typed input the shell has not read yet (a command line waiting its turn).
  bool unread_input = false;
  /// The argument lists of the processes the shell started and still has (its jobs, stopped ones too).
  std::vector<std::vector<std::string>> children;
};

class ForegroundReader {
 public:
  virtual ~ForegroundReader() = default;
  virtual ForegroundAnswer read() = 0;
  /// The shell's input and processes; none when they cannot be read.
  virtual std::optional<ShellState> shell_state() { return std::nullopt; }
};

namespace monitor_message {
struct Output { std::string bytes; };
struct Interrupt {};
struct Hook { HarnessId harness; tarn_core::json::Value payload; };
struct CodexResume { std::string resume_id; };
struct Seen {};
struct Foreground { std::shared_ptr<ForegroundReader> reader; };
/// The person's keys, heard before the terminal gets them (never Tarn's own writes).
struct Typed { std::string bytes; };
/// The status the agent had when the desktop last saw it.
struct Restore { AgentStatus status; };
}  // namespace monitor_message

using MonitorMessage = std::variant<monitor_message::Output, monitor_message::Interrupt, monitor_message::Hook,
                                    monitor_message::CodexResume, monitor_message::Seen, monitor_message::Foreground,
                                    monitor_message::Typed, monitor_message::Restore>;

/// True when the keys hold more than escape sequences (arrows, focus
/// reports): a choice, a letter or Enter that can answer the agent.
bool keys_answer(std::string_view bytes);

/// The monitor's unbounded queue; it closes when the last sender goes.
class MonitorChannel {
 public:
  bool send(MonitorMessage message);
  void add_sender();
  void drop_sender();
  /// Drops the queued messages; later sends fail and `receive` answers Closed.
  void close_receiver();
  /// True once the receiving side has closed.
  bool receiver_closed() const;

  struct TimedOut {};
  struct Closed {};
  using Received = std::variant<MonitorMessage, TimedOut, Closed>;
  /// The next message; none for `timeout` waits without limit.
  Received receive(std::optional<std::chrono::milliseconds> timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MonitorMessage> messages_;
  std::size_t senders_ = 0;
  bool receiver_closed_ = false;
};

/// One sending side of a monitor's channel; the monitor ends once every
/// sender is gone.
class MonitorSender {
 public:
  explicit MonitorSender(std::shared_ptr<MonitorChannel> channel);
  ~MonitorSender();
  MonitorSender(const MonitorSender&) = delete;
  MonitorSender& operator=(const MonitorSender&) = delete;
  /// False once the monitor has stopped.
  bool send(MonitorMessage message) { return channel_->send(std::move(message)); }

 private:
  std::shared_ptr<MonitorChannel> channel_;
};

/// The hub sink of a terminal: hooks become `Hook` messages of its monitor.
class MonitorHookSink final : public HookSink {
 public:
  explicit MonitorHookSink(std::shared_ptr<MonitorSender> sender) : sender_(std::move(sender)) {}
  bool deliver(HookEvent event) override;

 private:
  std::shared_ptr<MonitorSender> sender_;
};

using Clock = std::chrono::steady_clock;

/// The monitor's decisions, without the thread (the loop feeds it).
class AgentMonitor {
 public:
  AgentMonitor(std::string id, std::shared_ptr<AgentState> state, std::shared_ptr<AgentRecordSink> sink)
      : id_(std::move(id)),
        state_(std::move(state)),
        sink_(std::move(sink)),
        launched_(state_->get().harness.has_value()) {}

  void handle(MonitorMessage message, Clock::time_point now);
  /// A wait without a message ended.
  void timed_out(Clock::time_point now);
  /// How long the loop may wait: none without a pending look at the foreground.
  std::optional<std::chrono::milliseconds> wait_limit() const;
  /// One rate-limited look at the foreground.
  void sample_foreground(Clock::time_point now);

 private:
  void on_hook(HarnessId harness, const tarn_core::json::Value& payload);
  void set_status(AgentStatus status);
  void forget_agent();
  void adopt(HarnessId harness);
  /// Output after the person answered while the agent waited: it works again
  /// once it still holds the terminal.
  void resume_after_answer();
  /// The shell has the foreground and the agent the terminal started with was never seen there.
  void look_for_early_end(HarnessId harness);

  std::string id_;
  std::shared_ptr<AgentState> state_;
  std::shared_ptr<AgentRecordSink> sink_;
  std::optional<std::string> resume_id_;
  AgentStatus status_ = AgentStatus::Unknown;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> last_sample_;
  std::shared_ptr<ForegroundReader> reader_;
  bool confirmed_ = false;
  bool dirty_ = false;
  bool answered_ = false;  // the person typed while the agent needed them
  bool launched_ = false;  // the agent is the one the terminal was started with, not seen in the foreground yet
  bool idle_look_ = false;  // the last look found the shell past its command line, without the agent
};

/// The thread of a running monitor, kept by whoever must outlive its reports.
class MonitorThread {
 public:
  MonitorThread(std::shared_ptr<MonitorChannel> channel, std::thread thread)
      : channel_(std::move(channel)), thread_(std::move(thread)) {}
  ~MonitorThread() { stop(); }
  MonitorThread(const MonitorThread&) = delete;
  MonitorThread& operator=(const MonitorThread&) = delete;

  /// Ends the monitor and waits for its end: the message in hand finishes,
  /// queued ones are dropped, and nothing reaches the sink afterwards. On the
  /// monitor's own thread it only lets the thread end.
  void stop();
  /// True once the monitor has ended (its last sender went, or `stop`).
  bool finished() const { return channel_->receiver_closed(); }

 private:
  std::shared_ptr<MonitorChannel> channel_;
  std::thread thread_;
};

struct SpawnedMonitor {
  std::shared_ptr<MonitorSender> sender;
  std::unique_ptr<MonitorThread> thread;
};

/// Starts the thread "agent-monitor-{id}" on a new channel and answers its
/// first sender and the thread, or the system's text when the thread cannot start.
std::expected<SpawnedMonitor, std::string> spawn_agent_monitor(const std::string& id, std::shared_ptr<AgentState> state,
                                                               std::shared_ptr<AgentRecordSink> sink);

}  // namespace tarn::agents
