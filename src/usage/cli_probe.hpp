#pragma once
// What the two plan-usage readers share: the agent program they start for a
// moment, its output as lines, one JSON line written to it, and how a failed
// reading becomes a record. The child is killed and reaped on every path.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "usage/plan_usage.hpp"

namespace tarn::usage {

/// A reader's program (a bare name found through PATH) and its arguments.
struct CliCommand {
  std::string program;
  std::vector<std::string> args;
};

/// True when the command's program is an executable regular file in a PATH folder.
bool program_on_path(const CliCommand& command);

/// Why waiting for an answer stopped.
enum class WaitFailure { TimedOut, ReaderEnded };

/// "{name} closed the connection" or "{name} did not answer in time".
std::string wait_message(WaitFailure cause, std::string_view name);

/// A failed reading: SignInNeeded when the message asks to sign in, else
/// Unavailable with the message as reason.
PlanUsage usage_from_failure(HarnessId harness, std::string_view message, UnixSecs observed_at);

/// Lines handed from a child's output reader to the reading that waits.
class LineChannel {
 public:
  /// False once the receiving side has gone.
  bool push(std::string line);
  /// The sending side is done; lines already sent can still be taken.
  void close();
  /// The receiving side has gone; later pushes fail.
  void drop_receiver();
  /// The next line, or why there is none before `deadline`.
  std::expected<std::string, WaitFailure> receive(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

/// One running reader program with piped input and output. Ending it (or
/// dropping it) closes the input, kills the child and reaps it.
class RunningCli {
 public:
  /// Starts the program (standard error to the null device) and its line
  /// reader; the failure's text when it cannot.
  static std::expected<std::unique_ptr<RunningCli>, std::string> start(const CliCommand& command);
  ~RunningCli();
  RunningCli(const RunningCli&) = delete;
  RunningCli& operator=(const RunningCli&) = delete;

  /// Writes `value` compactly and a newline, blocking until every byte is out;
  /// "could not write to the CLI: {}" on failure.
  std::expected<void, std::string> write_json_line(const tarn_core::json::Value& value);
  /// The first JSON line that `matches`, skipping every other line, or why
  /// none came before `deadline`.
  std::expected<tarn_core::json::Value, WaitFailure> await(
      std::chrono::steady_clock::time_point deadline,
      const std::function<bool(const tarn_core::json::Value&)>& matches);
  /// Drops the lines, closes the input, sends SIGKILL and waits for the child.
  void end();

 private:
  RunningCli() = default;
  tarn_core::process::Child child_;
  tarn_core::UniqueFd input_;
  std::shared_ptr<LineChannel> lines_;
  bool ended_ = false;
};

/// The member `key` of `value`, or null when it is missing or `value` is no object.
const tarn_core::json::Value& member(const tarn_core::json::Value& value, std::string_view key);

}  // namespace tarn::usage
