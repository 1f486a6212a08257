/*
 * Runs a helper program as a child and talks to it in lines over its standard streams.
 * RunningCli::start spawns the child and gives its output to a detached thread, which cuts it into
 * lines and queues them in a LineChannel. The caller writes a JSON line, then await takes lines
 * off that channel until one matches, the output ends or the deadline passes. Both sides share
 * ownership of the channel, so end can kill the child and return without joining the thread.
 */
#include "usage/cli_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/sigpipe_guard.hpp"
#include "core/text_rules.hpp"

namespace tarn::usage {
namespace {

namespace json = tarn_core::json;
namespace process = tarn_core::process;

// Reads the child's output into lines until its end, a read error, a line
// that is not UTF-8, or the reading no longer listening.
void read_lines(tarn_core::UniqueFd output, std::shared_ptr<LineChannel> lines) {
  std::array<char, 8192> buffer{};
  std::string pending;
  auto hand_over = [&](std::string line) {
    // One trailing '\r' is cut, so "{}\r\n" arrives as "{}".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!tarn_core::text::is_utf8(line)) return false;
    return lines->push(std::move(line));
  };
  for (bool going = true; going;) {
    const ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // At a normal end the last line counts even without its newline; after a read error the
      // partial line is dropped.
      if (got == 0 && !pending.empty()) hand_over(std::move(pending));
      break;
    }
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    // One read may hold several lines or part of one: with "a\nb" pending, "a" is handed over and
    // "b" waits for the next read.
    for (std::size_t end; going && (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      going = hand_over(std::move(line));
    }
  }
  output.reset();
  lines->close();
}

}  // namespace

bool program_on_path(const CliCommand& command) { return process::on_path(command.program); }

std::string wait_message(WaitFailure cause, std::string_view name) {
  return cause == WaitFailure::ReaderEnded ? fmt::format("{} closed the connection", name)
                                           : fmt::format("{} did not answer in time", name);
}

PlanUsage usage_from_failure(HarnessId harness, std::string_view message, UnixSecs observed_at) {
  const std::string lowered = tarn_core::text::lower_text(message);
  PlanUsage usage{.harness = harness, .observed_at = observed_at};
  // Matched as substrings of the lowered message, so "Please Log In" gives SignInNeeded, and the
  // text is then not kept as a reason.
  for (std::string_view phrase : {"log in", "login", "sign in", "not logged", "authenticat"}) {
    if (lowered.find(phrase) != std::string::npos) {
      usage.state = PlanUsageState::SignInNeeded;
      return usage;
    }
  }
  usage.state = PlanUsageState::Unavailable;
  usage.reason = std::string(message);
  return usage;
}

bool LineChannel::push(std::string line) {
  std::lock_guard lock(mutex_);
  // Checked under the same lock that drop_receiver takes, so no line can enter the queue after it
  // was cleared.
  if (receiver_gone_) return false;
  lines_.push_back(std::move(line));
  ready_.notify_all();
  return true;
}

void LineChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

void LineChannel::drop_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  lines_.clear();
}

std::expected<std::string, WaitFailure> LineChannel::receive(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the time runs out, so a line already queued is returned even
  // when the deadline has passed.
  if (!ready_.wait_until(lock, deadline, [&] { return !lines_.empty() || closed_; })) {
    return std::unexpected(WaitFailure::TimedOut);
  }
  // ReaderEnded is given only once a closed channel is empty, so answers sent just before the
  // child's exit are not lost.
  if (lines_.empty()) return std::unexpected(WaitFailure::ReaderEnded);
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::expected<std::unique_ptr<RunningCli>, std::string> RunningCli::start(const CliCommand& command) {
  auto child = process::spawn({.program = command.program, .args = command.args},
                              {.in = process::Stdio::Pipe, .out = process::Stdio::Pipe, .err = process::Stdio::Null});
  if (!child) {
    const auto& error = child.error();
    return std::unexpected(error.code ? std::string(std::strerror(error.code.value())) : error.message);
  }
  std::unique_ptr<RunningCli> running(new RunningCli());
  running->child_ = std::move(*child);
  running->input_ = tarn_core::UniqueFd(running->child_.take_stdin());
  if (running->input_.get() < 0) {
    running->end();
    return std::unexpected(std::string("the CLI gave no input channel"));
  }
  tarn_core::UniqueFd output(running->child_.take_stdout());
  if (output.get() < 0) {
    running->end();
    return std::unexpected(std::string("the CLI gave no output channel"));
  }
  running->lines_ = std::make_shared<LineChannel>();
  // Detached: it ends by itself at the end of the killed child's output.
  std::thread(read_lines, std::move(output), running->lines_).detach();
  return running;
}

RunningCli::~RunningCli() { end(); }

std::expected<void, std::string> RunningCli::write_json_line(const json::Value& value) {
  const std::string line = json::write(value) + "\n";
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole
  // process, so the guard stands before the first write.
  tarn_core::SigpipeGuard guard;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(input_.get(), line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(fmt::format("could not write to the CLI: {}", std::strerror(errno)));
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

std::expected<json::Value, WaitFailure> RunningCli::await(std::chrono::steady_clock::time_point deadline,
                                                          const std::function<bool(const json::Value&)>& matches) {
  for (;;) {
    // receive hands out queued lines even past the deadline, so without this check a child that
    // keeps sending other lines could hold the loop for ever.
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(WaitFailure::TimedOut);
    auto line = lines_->receive(deadline);
    if (!line) return std::unexpected(line.error());
    auto message = json::parse(*line);
    if (message && matches(*message)) return std::move(*message);
  }
}

void RunningCli::end() {
  if (ended_) return;
  ended_ = true;
  // lines_ is still null when start gives up over a missing pipe. Otherwise the reader's next push
  // now fails, which also stops its loop.
  if (lines_) lines_->drop_receiver();
  input_.reset();
  if (child_.pid() > 0) {
    child_.kill(SIGKILL);
    (void)child_.wait();
  }
}

const json::Value& member(const json::Value& value, std::string_view key) {
  // Static, so the reference stays valid after the return and lookups can be nested without a null
  // check at each level.
  static const json::Value kNull;
  const auto* object = value.as_object();
  if (object == nullptr) return kNull;
  const auto* found = object->find(key);
  return found != nullptr ? *found : kNull;
}

}  // namespace tarn::usage
