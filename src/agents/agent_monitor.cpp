/*
 * Tracks which agent runs in a terminal and its status, from hook events, output, typed keys and
 * looks at the foreground process. Senders queue messages on a MonitorChannel; one thread per
 * monitor takes them in order and passes them to AgentMonitor::handle, or calls timed_out when a
 * wait runs out. The AgentMonitor is moved into that thread, so its own fields need no lock, and
 * results leave through the shared AgentState and the sink. The thread ends when the receiver is
 * closed, or when the last sender is gone and the queue is empty.
 */
#include "agents/agent_monitor.hpp"
#include "core/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace tarn::agents {

using tarn_core::agents::HookEvent;

namespace activity = tarn_core::agents::activity;
namespace harness = tarn_core::agents::harness;
using tarn_core::agents::HookSignal;
using namespace std::chrono_literals;

namespace {
// How long looks at the foreground go on after a line of output or an interrupt.
constexpr auto kOutputWindow = 3s;
// The least time between two regular looks.
constexpr auto kSampleGap = 500ms;
// How often the thread wakes while a look is pending. It is shorter than kSampleGap, so a look
// held back by the gap follows soon after it: at 0 ms a look, at 100 ms output, wake-ups at 350
// and 600 ms, and the second one looks.
constexpr auto kDirtyWait = 250ms;
}  // namespace

// Tells whether typed bytes could answer an agent's question: Enter or any printable character
// does. The arrow key ESC [ A is skipped whole and gives false, while ESC [ A followed by Enter
// gives true.
bool keys_answer(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      ++i;
      if (i >= bytes.size()) return false;  // a lone Escape declines; the agent's own hook tells
      // Any other byte after Escape is an Alt combination; both bytes are skipped.
      const char kind = bytes[i++];
      if (kind == '[' || kind == 'O') {
        // CSI or SS3: parameters, then one final byte from @ to ~.
        while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
        if (i < bytes.size()) ++i;
      }
      continue;
    }
    // The cast to unsigned makes bytes of UTF-8 text from 0x80 up count as printable. Delete,
    // 0x7f, does not.
    if (c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7f)) return true;
    ++i;
  }
  return false;
}

// Returns false once the receiver is closed, and the message is then dropped.
bool MonitorChannel::send(MonitorMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    messages_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

void MonitorChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void MonitorChannel::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
  }
  // A waiting receiver must wake to notice that the last sender has gone.
  ready_.notify_all();
}

void MonitorChannel::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    messages_.clear();
  }
  ready_.notify_all();
}

bool MonitorChannel::receiver_closed() const {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

// Without a timeout this waits until there is a message or the channel ends.
MonitorChannel::Received MonitorChannel::receive(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !messages_.empty() || senders_ == 0 || receiver_closed_; };
  if (timeout) {
    if (!ready_.wait_for(lock, *timeout, ready)) return TimedOut{};
  } else {
    ready_.wait(lock, ready);
  }
  // After the last sender leaves, queued messages are still handed out before Closed. A closed
  // receiver ends at once.
  if (messages_.empty() || receiver_closed_) return Closed{};
  MonitorMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

// The count follows MonitorSender objects, so copies of a shared_ptr to one sender count once.
MonitorSender::MonitorSender(std::shared_ptr<MonitorChannel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

MonitorSender::~MonitorSender() { channel_->drop_sender(); }

bool MonitorHookSink::deliver(HookEvent event) {
  return sender_->send(monitor_message::Hook{event.harness, std::move(event.payload)});
}

// Updates the monitor's own copy, the shared state and the sink together. With no agent present
// the sink gets no status.
void AgentMonitor::set_status(AgentStatus status) {
  status_ = status;
  state_->set_status(status);
  const auto harness = state_->get().harness;
  sink_->on_agent_status(id_, harness, harness ? std::optional<AgentStatus>(status) : std::nullopt);
}

void AgentMonitor::forget_agent() {
  status_ = AgentStatus::Unknown;
  confirmed_ = false;
  launched_ = false;
  idle_look_ = false;
  deadline_.reset();
  state_->set({std::nullopt, AgentStatus::Unknown});
  sink_->on_agent_status(id_, std::nullopt, std::nullopt);
}

// Leaves confirmed_ to the caller: a look that saw the agent sets it, a hook clears it. Clearing
// launched_ turns off the early-end check, which is for agents that were launched and not found.
void AgentMonitor::adopt(HarnessId kind) {
  status_ = AgentStatus::Unknown;
  launched_ = false;
  idle_look_ = false;
  state_->set({kind, AgentStatus::Unknown});
  sink_->on_agent_status(id_, kind, AgentStatus::Unknown);
}

// Moves NeedsYou to Working when output follows an answer, without waiting for a hook. The flag is
// cleared first, so one answer leads to one check, and the agent must still be in the foreground.
void AgentMonitor::resume_after_answer() {
  answered_ = false;
  const auto current = state_->get().harness;
  if (!current || status_ != AgentStatus::NeedsYou || !reader_) return;
  const ForegroundAnswer answer = reader_->read();
  if (answer.kind == ForegroundAnswer::Kind::CommandLine && harness::harness_of_argv(answer.argv) == current) {
    set_status(AgentStatus::Working);
  }
}

void AgentMonitor::on_hook(HarnessId kind, const tarn_core::json::Value& payload) {
  const auto signal = activity::status_from_hook_event(kind, payload);
  if (!signal) return;
  const auto current = state_->get().harness;
  if (!current) {
    // A late end event must not bring back an agent that is already forgotten.
    if (*signal == HookSignal::Ended) return;
    if (reader_) {
      const ForegroundAnswer answer = reader_->read();
      if (answer.kind == ForegroundAnswer::Kind::CommandLine) {
        const auto running = harness::harness_of_argv(answer.argv);
        if (running && *running != kind) return;  // the foreground runs another agent
      }
    }
    // The agent is known only from its hook. Until a look has seen its command line, a shell in
    // the foreground does not count as its end.
    confirmed_ = false;
    adopt(kind);
  } else if (*current != kind) {
    return;
  }
  // Reported only when the id changes, and before an end event is handled, so a conversation first
  // named by that event is still recorded.
  if (auto conversation = activity::hook_session_id(kind, payload); conversation && conversation != resume_id_) {
    sink_->on_resume_id(id_, kind, *conversation);
    resume_id_ = std::move(conversation);
  }
  answered_ = false;
  if (*signal == HookSignal::Ended) {
    forget_agent();
    return;
  }
  AgentStatus next = status_;
  switch (*signal) {
    case HookSignal::Ready: next = AgentStatus::Idle; break;
    case HookSignal::Working: next = AgentStatus::Working; break;
    case HookSignal::NeedsYou: next = AgentStatus::NeedsYou; break;
    case HookSignal::Unknown: next = AgentStatus::Unknown; break;
    case HookSignal::Finished:
      // Done means finished but not yet seen. From Working or NeedsYou the turn becomes Done, from
      // Unknown it becomes Idle, and Idle or Done stay as they are.
      if (status_ == AgentStatus::Working || status_ == AgentStatus::NeedsYou) next = AgentStatus::Done;
      if (status_ == AgentStatus::Unknown) next = AgentStatus::Idle;
      break;
    case HookSignal::Ended: break;
  }
  if (next != status_) set_status(next);
}

void AgentMonitor::handle(MonitorMessage message, Clock::time_point now) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, monitor_message::Output>) {
          // Output from a known agent asks for one look. With no agent, only a newline starts
          // looking, as a command may have just been entered.
          if (state_->get().harness) dirty_ = true;
          if (m.bytes.find('\n') != std::string::npos) deadline_ = now + kOutputWindow;
          if (answered_) resume_after_answer();
          sample_foreground(now);
        } else if constexpr (std::is_same_v<M, monitor_message::Interrupt>) {
          if (state_->get().harness && reader_) deadline_ = now + kOutputWindow;
        } else if constexpr (std::is_same_v<M, monitor_message::Hook>) {
          on_hook(m.harness, m.payload);
        } else if constexpr (std::is_same_v<M, monitor_message::CodexResume>) {
          sink_->on_resume_id(id_, HarnessId::Codex, m.resume_id);
          // Remembering the id keeps a later hook with the same conversation from reporting it
          // again.
          resume_id_ = m.resume_id;
        } else if constexpr (std::is_same_v<M, monitor_message::Seen>) {
          if (state_->get().harness && status_ == AgentStatus::Done) set_status(AgentStatus::Idle);
        } else if constexpr (std::is_same_v<M, monitor_message::Foreground>) {
          reader_ = std::move(m.reader);
        } else if constexpr (std::is_same_v<M, monitor_message::Typed>) {
          // Only noted here; the status changes when the next output arrives.
          if (state_->get().harness && status_ == AgentStatus::NeedsYou && keys_answer(m.bytes)) answered_ = true;
        } else if constexpr (std::is_same_v<M, monitor_message::Restore>) {
          if (state_->get().harness && m.status != status_) set_status(m.status);
        }
      },
      message);
}

void AgentMonitor::timed_out(Clock::time_point now) {
  if (deadline_ && now >= *deadline_) deadline_.reset();
  sample_foreground(now);
}

// With nothing pending the thread sleeps until a message comes, so a quiet terminal costs no
// wake-ups.
std::optional<std::chrono::milliseconds> AgentMonitor::wait_limit() const {
  if (dirty_ || deadline_ || idle_look_) return std::chrono::milliseconds(kDirtyWait);
  return std::nullopt;
}

// Needs a non-null reader_, which sample_foreground has checked. A missing shell state counts as
// "not ended".
void AgentMonitor::look_for_early_end(HarnessId kind) {
  // An agent can end before any look saw it (a failed start-up check, a
  // program not found). Once the shell has read its command line and keeps no
  // process of that agent, the agent has ended; two looks in a row, as a shell
  // that has just read the line may not have started it yet.
  const auto shell = reader_->shell_state();
  const bool ended = shell && !shell->unread_input &&
                     std::none_of(shell->children.begin(), shell->children.end(),
                                  [&](const auto& argv) { return harness::harness_of_argv(argv) == kind; });
  if (!ended) {
    idle_look_ = false;
  } else if (idle_look_) {
    forget_agent();
  } else {
    // Keeps the thread waking, so the second look comes after the sample gap even without new
    // output.
    idle_look_ = true;
  }
}

void AgentMonitor::sample_foreground(Clock::time_point now) {
  if (!dirty_ && !(deadline_ && now < *deadline_) && !idle_look_) return;
  // Returns with dirty_ still set, so the look is put off and not lost.
  if (last_sample_ && now > *last_sample_ && now - *last_sample_ < kSampleGap) return;
  if (!reader_) {
    dirty_ = false;
    return;
  }
  dirty_ = false;
  last_sample_ = now;
  const ForegroundAnswer answer = reader_->read();
  const auto current = state_->get().harness;
  if (!current) {
    if (answer.kind != ForegroundAnswer::Kind::CommandLine) return;
    if (auto running = harness::harness_of_argv(answer.argv)) {
      // The agent is found, so the repeated looks can stop.
      deadline_.reset();
      adopt(*running);
      confirmed_ = true;
    }
    return;
  }
  if (answer.kind == ForegroundAnswer::Kind::Shell) {
    // An agent once seen in the foreground has ended when the shell is back.
    if (confirmed_) {
      forget_agent();
    } else if (launched_) {
      look_for_early_end(*current);
    }
    return;
  }
  // Something other than the shell is in front, so the two idle looks would no longer be in a row.
  idle_look_ = false;
  if (answer.kind == ForegroundAnswer::Kind::CommandLine && harness::harness_of_argv(answer.argv) == current) {
    confirmed_ = true;
  }
}

void MonitorThread::stop() {
  // Closing first makes receive return Closed; otherwise the join below could wait forever.
  channel_->close_receiver();
  if (!thread_.joinable()) return;
  // The monitor's own report may drop the last owner of whoever stops it.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A thread can't join itself. Its loop still ends at the next receive, and its lambda keeps
    // the channel alive until then.
    thread_.detach();
    return;
  }
  thread_.join();
}

std::expected<SpawnedMonitor, std::string> spawn_agent_monitor(const std::string& id, std::shared_ptr<AgentState> state,
                                                               std::shared_ptr<AgentRecordSink> sink) {
  auto channel = std::make_shared<MonitorChannel>();
  // The sender is counted before the thread starts, since an empty channel with no senders would
  // read as Closed.
  auto sender = std::make_shared<MonitorSender>(channel);
  try {
    std::thread thread([channel, monitor = AgentMonitor(id, std::move(state), std::move(sink))]() mutable {
      while (true) {
        auto received = channel->receive(monitor.wait_limit());
        if (std::holds_alternative<MonitorChannel::Closed>(received)) break;
        if (std::holds_alternative<MonitorChannel::TimedOut>(received)) {
          monitor.timed_out(Clock::now());
        } else {
          monitor.handle(std::move(std::get<MonitorMessage>(received)), Clock::now());
        }
      }
      // Sends made after the loop has ended now return false instead of filling a queue that
      // nobody reads.
      channel->close_receiver();
    });
    tarn_core::name_thread(thread.native_handle(), "agent-monitor-" + id);
    return SpawnedMonitor{std::move(sender), std::make_unique<MonitorThread>(std::move(channel), std::move(thread))};
  } catch (const std::system_error& error) {
    // std::thread throws system_error when the system can't start a thread.
    return std::unexpected(error.code().message());
  }
}

}  // namespace tarn::agents
