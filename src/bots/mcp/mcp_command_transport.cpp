/*
 * Runs an MCP server as a child process and exchanges JSON messages with it, one per line, over
 * its standard input and output. A writer thread and a reader thread do the pipe work, each joined
 * to the caller by a bounded queue; sending puts text in one queue and, when a response is
 * awaited, takes parsed messages from the other until it comes. Waits are cut into short slices so
 * that a stop, a deadline or the closing of the transport is noticed. Teardown kills the process
 * tree first, then closes the queues and joins the threads.
 */
#include "bots/mcp/mcp_command_transport.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <variant>
#include <vector>

#include "bots/mcp/bounded_queue.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;
namespace process = tarn_core::process;

// The only variables taken over from the program's own environment; the entry's "env" can add to
// them or replace them.
constexpr std::array<std::string_view, 9> kInheritedNames = {"PATH", "HOME",    "USERPROFILE", "SystemRoot", "WINDIR",
                                                             "TMPDIR", "TEMP", "TMP",         "LANG"};
constexpr std::size_t kMaxLineBytes = 1048575;  // including its line feed
// Bounds how many unrelated messages one wait works through, so a command that keeps talking
// without answering ends in an error.
constexpr std::size_t kMaxMessagesPerWait = 512;
constexpr std::string_view kClosed = "The MCP command closed its connection.";
constexpr std::string_view kStoppedReading = "The MCP command closed its connection or stopped reading.";

// Travels through the queue in place of a message, so the caller meets it in the order the lines
// were read.
struct CommandFailure {
  std::string text;
};
using CommandItem = std::variant<json::Value, CommandFailure>;

// A fresh private folder for the command, so it sees neither the bot's
// mcp.json nor anything else of the bot's folder.
std::expected<std::filesystem::path, std::string> make_work_folder() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(std::string("Could not start the MCP command."));
  std::string name = (base / "tarn-mcp-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place and creates the folder with access for
  // its owner only.
  if (mkdtemp(name.data()) == nullptr) return std::unexpected(std::string("Could not start the MCP command."));
  return std::filesystem::path(name);
}

// A command, argument or environment value that is not a string refuses the whole entry; "args"
// that is not an array or "env" that is not an object is passed over.
std::expected<process::Command, std::string> prepare(const json::Object& entry, std::filesystem::path folder) {
  const auto* command = entry.find("command");
  if (command == nullptr || !command->is_string()) return std::unexpected(std::string(kUnsupported));
  process::Command prepared{.program = *command->as_string(), .cwd = std::move(folder), .inherit_env = false,
                            .apply_child_env_edit = false};
  if (const auto* args = entry.find("args"); args != nullptr && args->is_array()) {
    for (const auto& arg : *args->as_array()) {
      if (!arg.is_string()) return std::unexpected(std::string(kUnsupported));
      prepared.args.push_back(*arg.as_string());
    }
  }
  auto desktop = process::current_environment();
  // The spawn is told neither to inherit the environment nor to apply this edit, so it is applied
  // here to the copy the names are picked from.
  process::apply_env_edit(desktop, process::child_env_edit());
  auto& env = prepared.env.set;
  for (const auto name : kInheritedNames) {
    auto found = std::ranges::find(desktop, name, &std::pair<std::string, std::string>::first);
    if (found != desktop.end()) env.push_back(*found);
  }
  if (const auto* own = entry.find("env"); own != nullptr && own->is_object()) {
    for (const auto& [name, value] : *own->as_object()) {
      if (!value.is_string()) return std::unexpected(std::string(kUnsupported));
      // Replacing keeps each name single: a PATH in the entry takes the place of the inherited
      // one.
      auto found = std::ranges::find(env, name, &std::pair<std::string, std::string>::first);
      if (found != env.end()) {
        found->second = *value.as_string();
      } else {
        env.emplace_back(name, *value.as_string());
      }
    }
  }
  return prepared;
}

// Owns the child, its work folder, both pipe ends and both threads. The writer thread alone uses
// input_ and the reader thread alone uses output_ once they run, so neither needs a lock.
class CommandTransport final : public McpTransport {
 public:
  CommandTransport(process::Child child, std::filesystem::path folder)
      : child_(std::move(child)), folder_(std::move(folder)), input_(child_.take_stdin()),
        output_(child_.take_stdout()) {
    // Started in the body, when the queues, descriptors and flag they use are all initialised.
    writer_ = std::thread([this] { command_writer(); });
    reader_ = std::thread([this] { command_reader(); });
  }

  ~CommandTransport() override {
    // The whole group and whatever it started go first, so no pipe end survives in a grandchild.
    child_.kill_tree();
    (void)child_.wait();
    // The flag ends the poll loops and a push waiting for room, and closing the queues wakes
    // threads asleep on them; without these the joins could hang.
    closing_ = true;
    writes_.close();
    reads_.close();
    writer_.join();
    reader_.join();
    std::error_code ec;
    // Comes after the kill, so the command is no longer using the folder; a failure to remove it
    // is ignored.
    std::filesystem::remove_all(folder_, ec);
  }

  // Without an awaited id this returns as soon as the text is queued, which does not mean it was
  // written. Otherwise requests from the server are answered along the way, and messages that are
  // neither the response nor in need of an answer are dropped.
  std::expected<std::optional<json::Value>, std::string> send_message(const json::Value& message,
                                                                      std::optional<std::uint32_t> awaited,
                                                                      const Limits& limits) override {
    if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
    auto text = serialize_message(message);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto handed = hand_over(std::move(*text), limits, kStoppedReading); !handed) {
      return std::unexpected(std::move(handed.error()));
    }
    if (!awaited) return std::nullopt;
    // Counts messages taken, not rounds: an empty slice goes round again without using up the
    // allowance.
    for (std::size_t taken = 0; taken < kMaxMessagesPerWait;) {
      if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
      auto item = reads_.pop(kWaitSlice);
      if (!item) {
        if (reads_.closed()) return std::unexpected(std::string(kClosed));
        continue;
      }
      ++taken;
      if (auto* failure = std::get_if<CommandFailure>(&*item)) return std::unexpected(std::move(failure->text));
      auto& got = std::get<json::Value>(*item);
      if (is_response_to(got, *awaited)) return std::move(got);
      if (auto answer = answer_server_request(got)) {
        auto answer_text = serialize_message(*answer);
        if (!answer_text) return std::unexpected(std::move(answer_text.error()));
        if (auto handed = hand_over(std::move(*answer_text), limits, kUnsupported); !handed) {
          return std::unexpected(std::move(handed.error()));
        }
      }
    }
    return std::unexpected(std::string(kLocalLimit));
  }

 private:
  // Waits for room in the writer queue in slices, so a command that stopped
  // reading holds the caller no longer than its stop or deadline.
  std::expected<void, std::string> hand_over(std::string text, const Limits& limits, std::string_view closed_text) {
    for (;;) {
      if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
      // The last slice is cut short at the deadline, so the push does not outlast it.
      const auto until = std::min(limits.deadline, Clock::now() + kWaitSlice);
      // A push that ran out of time leaves `text` untouched, which is what lets the loop try again
      // with it.
      switch (writes_.push(text, until)) {
        case QueueStatus::Done:
          return {};
        case QueueStatus::Closed:
          return std::unexpected(std::string(closed_text));
        case QueueStatus::Waiting:
          break;
      }
    }
  }

  // Waits until `fd` is ready for `events`; false once the transport closes or the fd fails.
  bool wait_ready(int fd, short events) const {
    while (!closing_) {
      pollfd p{.fd = fd, .events = events, .revents = 0};
      const int n = poll(&p, 1, static_cast<int>(kWaitSlice.count()));
      // Hang-ups and errors on the descriptor also count as ready; the read or write that follows
      // then reports them.
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void command_writer() {
    // A command that closed its input must not end the program with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask belongs to this thread alone, and SIGPIPE from a write goes to the writing thread,
    // so here the write just fails with EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
      auto text = writes_.pop(kWaitSlice);
      if (!text) {
        if (writes_.closed()) break;
        continue;
      }
      *text += '\n';
      std::string_view rest = *text;
      bool failed = false;
      while (!rest.empty() && !failed) {
        if (!wait_ready(input_.get(), POLLOUT)) {
          failed = true;
          break;
        }
        const auto n = ::write(input_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
        } else {
          // A pipe may take only part: of 100000 bytes, a write of 65536 leaves 34464 for the next
          // round.
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      if (failed) break;
    }
    // Later sends now fail at once instead of waiting for room, and resetting the descriptor gives
    // the command end of input.
    writes_.close();
    input_.reset();
  }

  // Keeps a partial line between reads. Text left without a line feed when the output ends is
  // never queued.
  void command_reader() {
    std::string line;
    std::array<char, 8192> buffer{};
    bool over_long = false;
    while (!over_long && wait_ready(output_.get(), POLLIN)) {
      const auto n = ::read(output_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const auto end = chunk.find('\n');
        const auto piece = chunk.substr(0, end);
        // Checked before appending, so `line` never outgrows the limit; an over-long line ends the
        // reading for good rather than being skipped.
        if (line.size() + piece.size() + 1 > kMaxLineBytes) {
          over_long = true;
          break;
        }
        line += piece;
        if (end == chunk.npos) break;
        chunk.remove_prefix(end + 1);
        if (!queue(line)) return finish_reading();
        line.clear();
      }
    }
    finish_reading();
  }

  // A line that does not parse becomes a failure item and reading goes on; false means only that
  // the transport or the queue is closing.
  bool queue(const std::string& line) {
    auto parsed = json::parse(line);
    CommandItem item = parsed ? CommandItem(std::move(*parsed)) : CommandItem(CommandFailure{std::string(kUnsupported)});
    for (;;) {
      switch (reads_.push(item, Clock::now() + kWaitSlice)) {
        case QueueStatus::Done:
          return true;
        case QueueStatus::Closed:
          return false;
        case QueueStatus::Waiting:
          if (closing_) return false;
          break;
      }
    }
  }

  // Closing the queue lets a waiting caller learn that no more will come, after it has taken what
  // is left. Dropping the read end makes further output from the command fail instead of filling
  // the pipe.
  void finish_reading() {
    reads_.close();
    output_.reset();
  }

  // Declaration order matters: child_ must be initialised before the two descriptors taken from
  // it.
  process::Child child_;
  std::filesystem::path folder_;
  tarn_core::UniqueFd input_;
  tarn_core::UniqueFd output_;
  BoundedQueue<std::string> writes_{4};
  // When 8 items wait, the reader stops reading, the pipe fills and the command is held back, so
  // memory stays bounded.
  BoundedQueue<CommandItem> reads_{8};
  std::atomic<bool> closing_{false};
  std::thread writer_;
  std::thread reader_;
};

}  // namespace

// Until the transport is built the work folder belongs to this function, so each failure after its
// creation removes it; the transport's destructor does so afterwards.
std::expected<std::unique_ptr<McpTransport>, std::string> start_command_transport(
    const json::Object& entry, const std::filesystem::path& bot_folder) {
  (void)bot_folder;
  auto folder = make_work_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto command = prepare(entry, *folder);
  if (!command) {
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    return std::unexpected(std::move(command.error()));
  }
  // The command's error output is discarded, and it gets a group of its own so that it can be
  // killed with what it started.
  auto child = process::spawn(*command, {.in = process::Stdio::Pipe,
                                         .out = process::Stdio::Pipe,
                                         .err = process::Stdio::Null,
                                         .own_group = true,
                                         .extra_fds = {},
                                         .die_with_parent = true});
  if (!child) {
    std::error_code ec;
    std::filesystem::remove_all(*folder, ec);
    return std::unexpected(std::string(child.error().kind == process::ErrorKind::NotFound
                                           ? "The MCP command was not found on this computer."
                                           : "Could not start the MCP command."));
  }
  return std::make_unique<CommandTransport>(std::move(*child), std::move(*folder));
}

}  // namespace tarn::bots::mcp
