#include "terminal/terminal_session.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "pty_daemon/utf8_stream_decoder.hpp"
#include "terminal/output_coalescer.hpp"
#include "core/thread_name.hpp"

namespace tarn::terminal {
namespace {

constexpr std::size_t kReadSize = 16'384;
constexpr auto kOutputEndWait = std::chrono::seconds(1);
constexpr int kSnapshotTries = 20;
constexpr auto kSnapshotPause = std::chrono::milliseconds(50);
// The longest one wait for the page lasts before the session looks whether it is closing.
constexpr auto kPageWait = std::chrono::milliseconds(250);

// The id's start tells the sessions' threads apart.
void name_thread(std::thread& thread, std::string_view prefix, const std::string& id) {
  tarn_core::name_thread(thread.native_handle(), std::string(prefix) + id);
}

}  // namespace

std::int32_t reported_exit_code(std::int32_t code) {
  // The code as the wait gives it, unsigned: 2147483647 and above read as 2147483647.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(code), 2147483647u));
}

std::string shell_display_name(const std::string& program) {
  const std::string name = std::filesystem::path(program).filename().string();
  return name.empty() ? program : name;
}

std::expected<std::shared_ptr<TerminalSession>, TerminalError> TerminalSession::start(
    Launch launch, std::shared_ptr<SessionRecordSink> sink, std::unique_ptr<PtyHandles> handles) {
  if (launch.spec.input) {
    if (auto typed = handles->write(*launch.spec.input + "\r"); !typed) {
      return std::unexpected(TerminalError::io(typed.error()));
    }
  }
  std::shared_ptr<TerminalSession> session(new TerminalSession());
  session->id_ = launch.id;
  session->worktree_path_ = launch.worktree_path;
  session->shell_name_ = shell_display_name(launch.spec.shell.program);
  session->command_ = launch.spec.command;
  session->agent_ = launch.agent ? std::move(launch.agent) : std::make_shared<agents::AgentState>(launch.harness);
  session->monitor_ = std::move(launch.monitor);
  session->lifecycle_ = std::move(launch.lifecycle);
  session->pid_ = handles->pid();
  session->started_at_ = launch.started_at.value_or(tarn_core::unix_secs::now_secs());
  session->daemon_backed_ = handles->daemon_backed();
  session->numbered_ = handles->numbered();
  session->remote_ = handles->remote();
  session->sink_ = std::move(sink);
  session->cols_ = launch.spec.cols;
  session->rows_ = launch.spec.rows;
  session->handles_ = std::move(handles);
  session->chunks_ = std::make_shared<ChunkQueue>();
  try {
    std::thread reader([session] { session->read_output(); });
    name_thread(reader, "pty-reader-", session->id_);
    reader.detach();
    std::thread output([session] { session->coalesce_output(); });
    name_thread(output, "pty-output-", session->id_);
    output.detach();
    std::thread waiter([session] { session->wait_for_exit(); });
    name_thread(waiter, "pty-waiter-", session->id_);
    waiter.detach();
  } catch (const std::system_error& e) {
    session->handles_->kill();
    session->handles_->release();
    session->chunks_->close();
    return std::unexpected(TerminalError::io(e.what()));
  }
  return session;
}

void TerminalSession::read_output() {
  if (numbered_) {
    read_numbered_output();
    let_go_of_handles();
    return;
  }
  std::string buffer(kReadSize, '\0');
  pty_daemon::Utf8StreamDecoder decoder;
  while (true) {
    auto got = handles_->read(std::span<char>(buffer.data(), buffer.size()));
    if (!got || *got == 0) break;
    std::string text = pty_daemon::utf8_stream_decoder::push_bytes(decoder, std::string_view(buffer.data(), *got));
    if (text.empty()) continue;
    if (!chunks_->push(std::move(text))) break;
  }
  chunks_->close();
  let_go_of_handles();
}

void TerminalSession::read_numbered_output() {
  // The daemon sends whole characters, so no decoding here.
  while (true) {
    auto got = handles_->read_numbered();
    if (!got || !*got) break;
    NumberedOutput& piece = **got;
    if (piece.data.empty()) continue;
    read_bytes_ += piece.data.size();
    {
      std::lock_guard lock(marks_mutex_);
      marks_.emplace_back(read_bytes_, piece.through);
    }
    if (!chunks_->push(std::move(piece.data))) break;
  }
  chunks_->close();
}

void TerminalSession::coalesce_output() {
  output_coalescer::run(*chunks_, [this](std::string batch) { flush_batch(std::move(batch)); });
  std::lock_guard lock(ended_mutex_);
  output_ended_ = true;
  ended_changed_.notify_all();
}

void TerminalSession::flush_batch(std::string batch) {
  // A host keeps what the desktop has not taken, up to its spool's bound: an
  // SSH terminal waits for its page rather than have a page far behind draw
  // anew from the desktop's copy and drop what it missed. The output backs up
  // to the link, whose credits hold the host's stream back.
  if (remote_) {
    while (!closing_ && !sink_->await_page(id_, kPageWait)) {
    }
  }
  std::uint32_t seq = 0;
  {
    std::lock_guard lock(output_mutex_);
    if (seq_ != UINT32_MAX) ++seq_;
    seq = seq_;
    flushed_bytes_ += batch.size();
    if (numbered_) {
      std::lock_guard marks(marks_mutex_);
      while (!marks_.empty() && marks_.front().first <= flushed_bytes_) {
        through_ = marks_.front().second;
        marks_.pop_front();
      }
    } else {
      pty_daemon::replay_state::apply_output(scrollback_, batch);
    }
  }
  sink_->on_output(id_, seq, batch);
  notify_monitor(agents::monitor_message::Output{std::move(batch)});
}

void TerminalSession::wait_for_exit() {
  auto status = handles_->wait();
  const std::optional<std::int32_t> code =
      status ? std::optional<std::int32_t>(reported_exit_code(*status)) : std::nullopt;
  {
    std::unique_lock lock(ended_mutex_);
    ended_changed_.wait_for(lock, kOutputEndWait, [&] { return output_ended_; });
  }
  if (numbered_ && !closing_) keep_final_scrollback();
  std::unique_lock<std::mutex> lifecycle;
  if (lifecycle_) lifecycle = std::unique_lock(*lifecycle_);
  // A remote terminal that ended without a code may still run on its host.
  if (remote_ && !status) restorable_ = true;
  if (handles_->end_unreported()) closing_ = true;
  // Our link ended, not the program: it runs on where it was left.
  if (left_running_ && !status) {
    let_go_of_handles();
    return;
  }
  {
    std::lock_guard lock(status_mutex_);
    running_ = false;
    exit_code_ = code;
  }
  hibernated_ = false;
  // A local session's end is final; restorable ends belong to remote links.
  if (!closing_) {
    if (restorable_) {
      sink_->on_lost(id_, code);
    } else {
      sink_->on_exited(id_, code);
    }
  }
  let_go_of_handles();
}

std::shared_ptr<PtyHandles> TerminalSession::handles() const {
  std::lock_guard lock(handles_mutex_);
  return handles_;
}

void TerminalSession::let_go_of_handles() {
  if (handle_users_.fetch_sub(1) != 1) return;
  // An ended session kept for its scrollback must not hold descriptors: a
  // window full of them runs out. Copies in use close them when they finish.
  std::shared_ptr<PtyHandles> released;
  std::lock_guard lock(handles_mutex_);
  released = std::move(handles_);
}

bool TerminalSession::running() const {
  std::lock_guard lock(status_mutex_);
  return running_;
}

std::pair<std::uint16_t, std::uint16_t> TerminalSession::size() const {
  std::lock_guard lock(size_mutex_);
  return {cols_, rows_};
}

TerminalInfo TerminalSession::info() const {
  TerminalInfo info;
  info.id = id_;
  info.worktree_path = worktree_path_;
  info.command = command_;
  info.shell = shell_name_;
  {
    std::lock_guard lock(status_mutex_);
    info.running = running_;
    info.exit_code = running_ ? std::nullopt : exit_code_;
  }
  info.hibernated = info.running && hibernated_;
  info.started_at = started_at_;
  const auto agent = agent_->get();
  info.harness = agent.harness;
  info.agent_status = info.running && agent.harness ? std::optional<AgentStatus>(agent.status) : std::nullopt;
  info.restorable = !info.running && restorable_;
  return info;
}

std::expected<void, TerminalError> TerminalSession::write_input(std::string_view bytes) {
  if (!running()) return std::unexpected(TerminalError::exited());
  std::lock_guard lock(input_mutex_);
  const std::shared_ptr<PtyHandles> held = handles();
  if (!held) return std::unexpected(TerminalError::exited());
  if (auto wrote = held->write(bytes); !wrote) return std::unexpected(TerminalError::io(wrote.error()));
  // Only a lone Ctrl-C or Ctrl-D is an interrupt; inside a longer write it is text.
  if (bytes.size() == 1 && (bytes[0] == '\x03' || bytes[0] == '\x04')) notify_monitor(agents::monitor_message::Interrupt{});
  return {};
}

void TerminalSession::notify_seen() { notify_monitor(agents::monitor_message::Seen{}); }

void TerminalSession::notify_monitor(agents::MonitorMessage message) {
  if (monitor_) (void)monitor_->send(std::move(message));
}

void TerminalSession::keep_final_scrollback() {
  // The daemon forgets the session soon after its end: keep its last scrollback.
  std::uint32_t through = 0;
  {
    std::lock_guard lock(output_mutex_);
    through = through_;
  }
  auto got = handles_->snapshot_through(through);
  std::lock_guard lock(output_mutex_);
  final_scrollback_ = got ? std::move(*got) : Replay{};
}

std::expected<TerminalSnapshot, TerminalError> TerminalSession::snapshot() const {
  TerminalSnapshot snapshot;
  {
    std::lock_guard lock(status_mutex_);
    snapshot.running = running_;
    snapshot.exit_code = running_ ? std::nullopt : exit_code_;
  }
  {
    std::lock_guard size_lock(size_mutex_);
    snapshot.cols = cols_;
    snapshot.rows = rows_;
  }
  if (!numbered_) {
    std::lock_guard lock(output_mutex_);
    snapshot.data = pty_daemon::replay_state::replay_bytes(scrollback_);
    snapshot.last_seq = seq_;
    snapshot.end_offset = flushed_bytes_;
    snapshot.start_offset = scrollback_.evicted;
    return snapshot;
  }
  // Where the replay's kept text starts among the bytes flushed, which the
  // daemon's replay ends with.
  const auto kept_from = [&](const Replay& replay) -> std::optional<std::uint64_t> {
    if (!replay.kept || *replay.kept > snapshot.end_offset) return std::nullopt;
    return snapshot.end_offset - *replay.kept;
  };
  // The daemon's replay through the chunk our last batch ended with: later
  // batches carry exactly the output after it. It fails only while we are more
  // than its whole scrollback behind, which the next tries outwait.
  const std::shared_ptr<PtyHandles> held = handles();
  std::string failure;
  for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSnapshotPause);
    std::uint32_t through = 0;
    {
      std::lock_guard lock(output_mutex_);
      snapshot.last_seq = seq_;
      snapshot.end_offset = flushed_bytes_;
      if (final_scrollback_) {
        snapshot.data = final_scrollback_->data;
        snapshot.start_offset = kept_from(*final_scrollback_);
        return snapshot;
      }
      through = through_;
    }
    // Ended while being closed, so nothing was kept.
    if (!held) return std::unexpected(TerminalError::exited());
    auto got = held->snapshot_through(through);
    if (got) {
      snapshot.start_offset = kept_from(*got);
      snapshot.data = std::move(got->data);
      return snapshot;
    }
    failure = std::move(got.error());
  }
  return std::unexpected(TerminalError::io(failure));
}

std::expected<void, TerminalError> TerminalSession::resize(std::uint16_t cols, std::uint16_t rows) {
  if (auto checked = check_size(cols, rows); !checked) return checked;
  {
    // An ended session has no terminal left to size: only the size is kept.
    std::lock_guard lock(input_mutex_);
    if (const std::shared_ptr<PtyHandles> held = handles()) {
      if (auto done = held->resize(rows, cols); !done) return std::unexpected(TerminalError::io(done.error()));
    }
  }
  std::lock_guard lock(size_mutex_);
  cols_ = cols;
  rows_ = rows;
  return {};
}

void TerminalSession::hang_up() {
  if (!running()) return;
  // Not behind the input lock: a write waiting for the program to read must
  // not hold back the hang-up that ends the program.
  if (const std::shared_ptr<PtyHandles> held = handles()) (void)held->kill();
}

void TerminalSession::detach() {
  closing_ = true;
  if (const std::shared_ptr<PtyHandles> held = handles()) held->release();
}

void TerminalSession::leave_running() {
  left_running_ = true;
  detach();
}

}  // namespace tarn::terminal
