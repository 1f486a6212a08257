/*
 * Starts programs and follows them to their end, either whole with run, which feeds the input,
 * collects both outputs and waits, or as a Child from spawn, which the caller drives. Both build
 * their descriptor steps and go through start_child, which adds the environment, the signals and
 * the closing of other descriptors. Calls of run are counted under g_runs_mutex, so that
 * end_running_programs can refuse new ones and wait for the rest; children of spawn are not
 * counted. The edits to the children's environment are shared state under g_edit_mutex.
 */
#include "core/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/capped_read.hpp"
#include "core/child_start.hpp"
#include "core/descriptors.hpp"
#include "core/lasting_thread.hpp"
#include "core/left_processes.hpp"
#include "core/process_tree.hpp"
#include "core/sigpipe_guard.hpp"
#include "core/tree_keeper.hpp"
#include "core/unique_fd.hpp"

extern char** environ;

namespace tarn_core::process {
namespace {

using Clock = std::chrono::steady_clock;

// Guards g_edit, g_own_variables and the setenv and unsetenv calls that go with them.
std::mutex g_edit_mutex;
EnvEdit g_edit;
// Set by this process for itself: its children never see them.
std::vector<std::string> g_own_variables;

// The programs of `run` and the end of the process: once closing, nothing
// starts, and the stop signal (readable for good once given) ends the rest.
std::mutex g_runs_mutex;
std::condition_variable g_runs_changed;
std::size_t g_runs = 0;
bool g_closing = false;

int stop_signal() {
  // Made once, at the first call; -1 if that failed, which poll skips and end_running_programs
  // tests for.
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// One program of `run`, counted while it runs.
class RunPlace {
 public:
  /// False once the process is closing.
  bool take() {
    // The test and the count share one lock: a run is either counted before closing begins or
    // refused.
    std::lock_guard lock(g_runs_mutex);
    if (g_closing) return false;
    ++g_runs;
    taken_ = true;
    return true;
  }
  ~RunPlace() {
    if (!taken_) return;
    {
      std::lock_guard lock(g_runs_mutex);
      --g_runs;
    }
    g_runs_changed.notify_all();
  }

 private:
  bool taken_ = false;
};

// A failure once the program runs: its caller tells it from a failure to start.
std::unexpected<Error> failed_running(Error error) {
  error.after_start = true;
  return std::unexpected(std::move(error));
}

Error ended_for_closing() {
  return Error{ErrorKind::Io, std::make_error_code(std::errc::operation_canceled),
               "the program was ended because Tarn is closing"};
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, Error> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of a program that another thread starts at the same moment.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::error_code code(errno, std::system_category());
    return std::unexpected(
        Error{ErrorKind::Io, code, fmt::format("could not create a pipe: {}", descriptors::error_text(code.value()))});
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

constexpr std::string_view kInputFailed = "could not read the input";

Error io_error(int err, std::string_view what) {
  std::error_code code(err, std::system_category());
  return Error{ErrorKind::Io, code, fmt::format("{}: {}", what, code.message())};
}

// The child's environment: this process's (or none), then the command's
// edits, then the process-wide edit.
std::vector<std::string> build_env(const Command& command) {
  // vars holds the latest value of each name and order the names as first met, so an inherited
  // LANG=a that the command sets to b becomes LANG=b in its old place.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto put = [&](const std::string& name, const std::string& value) {
    if (vars.find(name) == vars.end()) {
      order.push_back(name);
    }
    vars[name] = value;
  };
  if (command.inherit_env) {
    for (const auto& [name, value] : current_environment()) put(name, value);
  }
  auto apply = [&](const EnvEdit& edit) {
    for (const auto& name : edit.unset) {
      vars.erase(name);
    }
    for (const auto& [name, value] : edit.set) {
      put(name, value);
    }
  };
  apply(command.env);
  if (command.apply_child_env_edit) {
    apply(child_env_edit());
  }
  std::vector<std::string> env;
  env.reserve(order.size());
  for (const auto& name : order) {
    auto found = vars.find(name);
    if (found != vars.end()) {
      env.push_back(name + "=" + found->second);
    }
  }
  return env;
}

// Starts `command` with its standard streams and the descriptors `given`
// placed by `steps`, every other descriptor closed: in its folder, with the
// signals a shell would reset and an empty mask, in its own process group when
// `own_group`, with the environment of build_env, and with the descriptor
// limit the session gave rather than the one Tarn raised for itself. With
// `die_with_parent`, under a keeper that ends it and all it started with
// this process. Answers the child's pid (the keeper's).
std::expected<pid_t, Error> start_child(const Command& command, std::vector<child_start::FdStep> steps,
                                        bool own_group, const std::vector<int>& given = {},
                                        bool die_with_parent = false) {
  child_start::Plan plan;
  plan.steps = std::move(steps);
  // Nothing of this process beyond what it hands over (a listener, a peer's
  // connection, a lock) may outlive the exec: a descriptor opened without
  // close-on-exec, here or in a library, would otherwise go along.
  int highest = STDERR_FILENO;
  // With 5 and 7 given, highest is 7: 3, 4 and 6 are listed one by one and close_from covers
  // everything from 8 up. With none given, closing starts at 3.
  for (const int fd : given) highest = std::max(highest, fd);
  for (int fd = STDERR_FILENO + 1; fd < highest; ++fd) {
    if (std::find(given.begin(), given.end(), fd) == given.end()) plan.closed.push_back(fd);
  }
  plan.close_from = highest + 1;
  if (command.cwd) plan.cwd = command.cwd->c_str();
  plan.own_group = own_group;
  sigemptyset(&plan.defaults);
  sigaddset(&plan.defaults, SIGPIPE);
  sigaddset(&plan.defaults, SIGINT);
  sigaddset(&plan.defaults, SIGTERM);
  sigaddset(&plan.defaults, SIGHUP);
  plan.descriptor_limit = descriptors::children_limit();

  std::vector<std::string> env = build_env(command);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // The pointers lead into the strings of env, which must neither grow nor go away before the
  // start below has returned; the same holds for argv_text and argv.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  plan.program = command.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();

  const auto started = die_with_parent ? tree_keeper::start(plan) : child_start::start(plan);
  if (!started) {
    const int spawn_error = started.error();
    std::error_code code(spawn_error, std::system_category());
    if (spawn_error == ENOENT) {
      return std::unexpected(Error{ErrorKind::NotFound, code, fmt::format("{} was not found", command.program)});
    }
    return std::unexpected(Error{ErrorKind::Io, code, descriptors::error_text(spawn_error)});
  }
  return *started;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

bool Output::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::optional<int> Output::exit_code() const {
  if (WIFEXITED(wait_status)) {
    // wait_status is the raw value of waitpid: an exit with 3 is stored as 768, and the macro
    // takes the 3 out.
    return WEXITSTATUS(wait_status);
  }
  return std::nullopt;
}

std::optional<int> Output::term_signal() const {
  if (WIFSIGNALED(wait_status)) {
    return WTERMSIG(wait_status);
  }
  return std::nullopt;
}

void set_child_env_edit(EnvEdit edit) {
  std::lock_guard lock(g_edit_mutex);
  g_edit = std::move(edit);
}

EnvEdit child_env_edit() {
  std::lock_guard lock(g_edit_mutex);
  EnvEdit edit = g_edit;
  // Added to unset, and applied in build_env after the command's edit, these names are dropped
  // even where the command set them; only a set in g_edit itself would bring one back.
  edit.unset.insert(edit.unset.end(), g_own_variables.begin(), g_own_variables.end());
  edit.unset.emplace_back(descriptors::kChildrenLimitVariable);
  return edit;
}

bool set_own_variable(const std::string& name, const std::string& value) {
  std::lock_guard lock(g_edit_mutex);
  // A variable that exists, even with an empty value, is left as it is and not recorded here, so
  // one that came from outside still reaches the children.
  if (std::getenv(name.c_str()) != nullptr) return false;
  ::setenv(name.c_str(), value.c_str(), 1);
  g_own_variables.push_back(name);
  return true;
}

void unset_own_variable(const std::string& name) {
  std::lock_guard lock(g_edit_mutex);
  if (std::erase(g_own_variables, name) != 0) ::unsetenv(name.c_str());
}

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    // Entries without a name are skipped; A=b=c splits at the first sign into A and b=c.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

void apply_env_edit(std::vector<std::pair<std::string, std::string>>& env, const EnvEdit& edit) {
  for (const auto& name : edit.unset) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
  }
  for (const auto& [name, value] : edit.set) {
    auto found = std::find_if(env.begin(), env.end(), [&](const auto& entry) { return entry.first == name; });
    if (found != env.end()) {
      found->second = value;
    } else {
      env.emplace_back(name, value);
    }
  }
}

std::expected<Output, Error> run(const Command& command) {
  // Checked here so that a missing folder is not reported by start_child as a program that was not
  // found, both being ENOENT.
  if (command.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*command.cwd, ec)) {
      return std::unexpected(Error{ErrorKind::Io, std::make_error_code(std::errc::no_such_file_or_directory),
                                   fmt::format("directory does not exist: {}", command.cwd->string())});
    }
  }

  // The input file goes in pieces: one is read ahead, the next once it is written.
  UniqueFd input_file;
  std::string piece;
  std::optional<Error> input_error;
  const auto read_piece = [&]() -> std::string_view {
    // The view returned points into piece, so this may run only once the previous piece has been
    // written in full.
    piece.resize(65536);
    ssize_t n = -1;
    while ((n = ::read(input_file.get(), piece.data(), piece.size())) < 0 && errno == EINTR) {
    }
    if (n < 0) input_error = io_error(errno, kInputFailed);
    // At the end of the file or on an error the file is closed and the view is empty; input_error
    // tells the two apart.
    if (n <= 0) input_file.reset();
    return std::string_view(piece.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  std::string_view pending_in = command.stdin_bytes ? std::string_view(*command.stdin_bytes) : std::string_view();
  if (command.stdin_file) {
    input_file = UniqueFd(::open(command.stdin_file->c_str(), O_RDONLY | O_CLOEXEC));
    if (input_file.get() < 0) return std::unexpected(io_error(errno, kInputFailed));
    // The first piece is read before the program starts, so an unreadable file fails as an error
    // to start, without after_start.
    pending_in = read_piece();
    if (input_error) return std::unexpected(*input_error);
  }

  // Lives until run returns. Every path after the start first reaps the program, so a count of
  // zero means that none started by run is still waiting to be reaped.
  RunPlace place;
  if (!place.take()) return std::unexpected(ended_for_closing());

  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in) return std::unexpected(in.error());
  if (!out) return std::unexpected(out.error());
  if (!err) return std::unexpected(err.error());

  using child_start::FdStep;
  std::vector<FdStep> steps{{FdStep::Kind::Dup, in->read.get(), STDIN_FILENO},
                            {FdStep::Kind::Dup, out->write.get(), STDOUT_FILENO},
                            {FdStep::Kind::Dup, err->write.get(), STDERR_FILENO}};

  SigpipeGuard sigpipe_guard;
  auto started_child = start_child(command, std::move(steps), true);
  if (!started_child) return std::unexpected(started_child.error());
  const pid_t pid = *started_child;
  // The child has its own copies. Were the write ends kept here, reading would not come to an end
  // after the child is gone; a kept read end would hide that it stopped reading its input.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  const auto started = Clock::now();
  const bool limited = command.time_limit.has_value();
  // Without a limit the deadline is the largest time point, so the minimum below and out_of_time
  // need no special case.
  const Clock::time_point deadline = limited ? started + *command.time_limit : Clock::time_point::max();
  Clock::time_point last_progress = started;
  // The earlier of the time limit and the stall limit from the last byte moved.
  const auto end_time = [&] {
    if (!command.stall_limit) return deadline;
    return std::min(deadline, last_progress + *command.stall_limit);
  };

  Output result;
  capped_read::Stream out_stream{.bytes = {}, .cap = command.output_cap};
  capped_read::Stream err_stream{.bytes = {}, .cap = command.stderr_cap.value_or(command.output_cap)};
  UniqueFd stdin_fd = std::move(in->write);
  // From here on an open stdin_fd means that pending_in is not empty; with nothing to send it is
  // closed at once, so the child reads an end of file.
  if (pending_in.empty()) {
    stdin_fd.reset();
  } else {
    set_nonblocking(stdin_fd.get());
  }
  UniqueFd stdout_fd = std::move(out->read);
  UniqueFd stderr_fd = std::move(err->read);
  // One thread serves all three pipes, so no single read or write may block: a child stuck on a
  // full stderr would otherwise wait for this loop while the loop waits for its stdout.
  set_nonblocking(stdout_fd.get());
  set_nonblocking(stderr_fd.get());

  // SIGTERM first, so git removes its index.lock and other lock files as it
  // ends; a SIGKILL would leave them behind to block every later git command
  // in that checkout. Once the program is gone (a zombie still holding its
  // group's id) or the grace is over, what is left of the group is killed.
  auto kill_group = [&] {
    ::kill(-pid, SIGTERM);
    const auto give_up = Clock::now() + command.term_grace;
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the zombie in place, so its pid, and with it the group's id, cannot be
      // reused before the SIGKILL. When nothing has ended, si_pid stays 0.
      const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (waited == 0 && info.si_pid == pid) break;
      if (waited < 0 && errno != EINTR) break;
      if (Clock::now() >= give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  auto remaining_ms = [&]() -> int {
    if (!limited && !command.stall_limit) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_time() - Clock::now()).count();
    // The cast cuts off a part of a millisecond, so one is added: 5.7 ms left gives 5 and waits 6,
    // past the deadline rather than just short of it. Longer waits are cut to a minute, and the
    // loop simply goes round again.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
  };
  const auto out_of_time = [&] { return Clock::now() > end_time(); };

  const auto stopped = [] {
    pollfd stop{stop_signal(), POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  };

  // Runs until both outputs have ended; input still to be sent does not keep it going.
  while (stdout_fd.get() >= 0 || stderr_fd.get() >= 0) {
    pollfd fds[4];
    int count = 0;
    // A slot of -1 marks a stream that is already closed. At most three streams and the stop
    // signal fill the four places.
    int out_slot = -1, err_slot = -1, in_slot = -1;
    if (stdout_fd.get() >= 0) { out_slot = count; fds[count++] = {stdout_fd.get(), POLLIN, 0}; }
    if (stderr_fd.get() >= 0) { err_slot = count; fds[count++] = {stderr_fd.get(), POLLIN, 0}; }
    if (stdin_fd.get() >= 0) { in_slot = count; fds[count++] = {stdin_fd.get(), POLLOUT, 0}; }
    const int stop_slot = count;
    fds[count++] = {stop_signal(), POLLIN, 0};
    // Tested on each round and not only when poll times out, so a program that writes without
    // pause is still held to its time limit.
    if (out_of_time()) {
      kill_group();
      return failed_running(Error{ErrorKind::TimedOut, {}, "the program did not finish in time"});
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), remaining_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Kept first, since kill_group makes calls that change errno.
      const int e = errno;
      kill_group();
      return failed_running(io_error(e, "could not wait for the program"));
    }
    if (fds[stop_slot].revents != 0) {
      kill_group();
      return failed_running(ended_for_closing());
    }
    bool moved = false;
    for (auto [slot, fd, stream] : {std::tuple{out_slot, &stdout_fd, &out_stream}, std::tuple{err_slot, &stderr_fd, &err_stream}}) {
      // poll also reports POLLHUP and POLLERR unasked, so any event goes to drain, which then
      // tells the end or the failure.
      if (slot < 0 || !fds[slot].revents) continue;
      const capped_read::Drained drained = capped_read::drain(fd->get(), *stream);
      moved = moved || drained.moved;
      if (drained.state == capped_read::State::Failed) {
        kill_group();
        return failed_running(io_error(drained.error, kOutputReadFailed));
      }
      if (stream->truncated && command.fail_past_cap) {
        kill_group();
        return failed_running(Error{ErrorKind::Io, std::make_error_code(std::errc::file_too_large),
                                     "the program's output passed its cap"});
      }
      if (drained.state == capped_read::State::Ended) fd->reset();
    }
    if (in_slot >= 0 && fds[in_slot].revents) {
      // The pipe may take only a part: of 65536 bytes with 4096 written, 61440 stay in pending_in
      // for the next round.
      const ssize_t n = ::write(stdin_fd.get(), pending_in.data(), pending_in.size());
      if (n > 0) {
        moved = true;
        pending_in.remove_prefix(static_cast<std::size_t>(n));
        if (pending_in.empty() && input_file.get() >= 0) pending_in = read_piece();
      }
      if (input_error) {
        kill_group();
        return failed_running(*input_error);
      }
      // A child that stops reading (EPIPE, POLLERR) simply does not get the rest.
      if (pending_in.empty() || (n < 0 && errno != EAGAIN && errno != EINTR) || (fds[in_slot].revents & (POLLERR | POLLHUP))) {
        stdin_fd.reset();
      }
    }
    // Bytes in any direction count as progress and move the stall limit on.
    if (moved) last_progress = Clock::now();
  }
  // Drops input not yet sent; a child still reading gets its end of file and can finish.
  stdin_fd.reset();

  // Both streams ended; reap the child, still within the limit. A child
  // usually closes its streams just before it exits, so its exit is waited
  // on (a pidfd) together with the stop signal rather than polled.
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // Without blocking, so the stop signal is seen while a child whose
    // streams have closed goes on running.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // Tested before the limit and the stop signal, so a program that has ended is reported with
    // its result even if time ran out meanwhile.
    if (done == pid) {
      result.wait_status = status;
      result.stdout_bytes = std::move(out_stream.bytes);
      result.stderr_bytes = std::move(err_stream.bytes);
      result.stdout_truncated = out_stream.truncated;
      result.stderr_truncated = err_stream.truncated;
      return result;
    }
    if (done < 0 && errno != EINTR) {
      const int e = errno;
      kill_group();
      return failed_running(io_error(e, "could not wait for the program"));
    }
    if (out_of_time()) {
      kill_group();
      return failed_running(Error{ErrorKind::TimedOut, {}, "the program did not finish in time"});
    }
    if (stopped()) {
      kill_group();
      return failed_running(ended_for_closing());
    }
    if (exited.get() < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Only wakes the loop; the next round finds out by waitpid, the clock and the stop signal what
    // happened.
    pollfd fds[2] = {{exited.get(), POLLIN, 0}, {stop_signal(), POLLIN, 0}};
    if (::poll(fds, 2, remaining_ms()) < 0 && errno != EINTR) {
      const int e = errno;
      kill_group();
      return failed_running(io_error(e, "could not wait for the program"));
    }
  }
}

void end_running_programs(std::chrono::milliseconds grace) {
  std::unique_lock lock(g_runs_mutex);
  // Set under the lock before waiting: from here take refuses, so g_runs can only fall.
  g_closing = true;
  // The wait releases the lock so that runs can leave. Without an eventfd the rest cannot be told
  // to stop, and waiting on could last without end.
  if (g_runs_changed.wait_for(lock, grace, [] { return g_runs == 0; }) || stop_signal() < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(stop_signal(), &one, sizeof one);
  // No time limit here: each run sees the signal in its poll, gives its program at most term_grace
  // before the SIGKILL, and leaves.
  g_runs_changed.wait(lock, [] { return g_runs == 0; });
}

// -1 in the source means that its destructor closes nothing and its kill and wait do not touch the
// child.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      status_(other.status_),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

// Hands the descriptor over to the caller, who closes it; -1 if there was no pipe or it was taken
// before.
int Child::take_stdout() { return std::exchange(stdout_fd_, -1); }
int Child::take_stderr() { return std::exchange(stderr_fd_, -1); }
int Child::take_stdin() { return std::exchange(stdin_fd_, -1); }

void Child::kill_tree() {
  // After reaping, the pid may belong to another process, so nothing is signalled.
  if (pid_ <= 0 || reaped_) return;
  process_tree::end_tree(pid_, own_group_);
}

std::optional<std::uint64_t> start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  UniqueFd fd(::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (got <= 0) return std::nullopt;
  std::string_view rest(buffer, static_cast<std::size_t>(got));
  // The program's name stands in parentheses and may itself hold spaces and parentheses, as in 42
  // (a) b) S 1, so the last closing one is sought.
  const auto close = rest.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(close + 1);
  // The fields after the name start with the state (field 3); the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    // Each round skips one field; after 19 rounds, fields 3 to 21, the rest begins just before
    // field 22.
    const auto space = rest.find_first_not_of(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space);
    const auto end = rest.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  const auto first = rest.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(first);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

bool end_left_tree(int pid, std::uint64_t started) {
  // A pid is reused in time; the start time tells whether it is still the process meant. An
  // unknown start time is unequal to any value, so it also gives false.
  if (pid <= 0 || pid == ::getpid() || start_time(pid) != started) return false;
  // Its own group: a child of `spawn` leads one unless it was told otherwise.
  process_tree::end_tree(pid, ::getpgid(pid) == pid && pid != ::getpgrp());
  return true;
}

// With a group of its own the signal goes to -pid, the whole group, otherwise to the child alone.
void Child::kill(int signal) {
  if (pid_ <= 0 || reaped_) return;
  ::kill(own_group_ ? -pid_ : pid_, signal);
}

std::expected<int, Error> Child::wait() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::Io, {}, "no child to wait for"});
  // A second waitpid would fail with ECHILD, so the status is kept from the first.
  if (reaped_) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(io_error(errno, "could not wait for the program"));
  }
  reaped_ = true;
  status_ = status;
  return status;
}

std::expected<std::optional<int>, Error> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(Error{ErrorKind::Io, {}, "no child to wait for"});
  if (reaped_) return status_;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0) {
    if (errno != EINTR) return std::unexpected(io_error(errno, "could not wait for the program"));
  }
  // waitpid gives 0 while the child runs; an empty optional is that answer, not an error.
  if (done == 0) return std::nullopt;
  reaped_ = true;
  status_ = status;
  return status;
}

std::expected<Child, Error> spawn(const Command& command, const SpawnOptions& options) {
  if (command.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*command.cwd, ec)) {
      return std::unexpected(Error{ErrorKind::Io, std::make_error_code(std::errc::no_such_file_or_directory),
                                   fmt::format("directory does not exist: {}", command.cwd->string())});
    }
  }
  std::optional<Pipe> in_pipe, out_pipe, err_pipe;
  if (options.in == Stdio::Pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    in_pipe = std::move(*made);
  }
  if (options.out == Stdio::Pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    out_pipe = std::move(*made);
  }
  if (options.err == Stdio::Pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    err_pipe = std::move(*made);
  }

  using child_start::FdStep;
  std::vector<FdStep> steps;
  auto place = [&](Stdio mode, int target, const std::optional<Pipe>& pipe) {
    // Any other mode adds no step, and start_child closes nothing below 3, so the child shares
    // this process's stream.
    if (mode == Stdio::Null) {
      steps.push_back({FdStep::Kind::OpenNull, -1, target, target == STDIN_FILENO ? O_RDONLY : O_WRONLY});
    } else if (mode == Stdio::Pipe && pipe) {
      steps.push_back({FdStep::Kind::Dup, pipe->write.get(), target});
    }
  };
  if (in_pipe) {
    steps.push_back({FdStep::Kind::Dup, in_pipe->read.get(), STDIN_FILENO});
  } else {
    place(options.in, STDIN_FILENO, std::nullopt);
  }
  place(options.out, STDOUT_FILENO, out_pipe);
  place(options.err, STDERR_FILENO, err_pipe);
  // Copies above every target first: a dup2 onto a target that is still
  // another's source would lose that source.
  int above = 10;
  // To swap 5 and 6, the copies land on 10 and 11, if these are free, and are then placed on 6 and
  // 5; a target of 12 raises the floor to 13.
  for (const auto& fds : options.extra_fds) above = std::max(above, fds.second + 1);
  std::vector<UniqueFd> copies;
  for (const auto& [source, target] : options.extra_fds) {
    const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, above);
    if (copy < 0) {
      const int code = errno;
      return std::unexpected(Error{ErrorKind::Io, std::error_code(code, std::system_category()),
                                   descriptors::error_text(code)});
    }
    copies.emplace_back(copy);
    steps.push_back({FdStep::Kind::Dup, copy, target});
  }
  std::vector<int> given;
  // The targets, not the sources: these numbers stay open in the child.
  for (const auto& fds : options.extra_fds) given.push_back(fds.second);
  const auto start = [&] { return start_child(command, steps, options.own_group, given, options.die_with_parent); };
  std::optional<std::expected<pid_t, Error>> started;
  if (options.die_with_parent) {
    // Its death signal then follows this process, not the calling thread.
    run_on_lasting_thread([&] { started = start(); });
  } else {
    started = start();
  }
  if (!*started) return std::unexpected(started->error());
  const pid_t pid = **started;
  Child child;
  child.pid_ = pid;
  child.own_group_ = options.own_group;
  // Only this process's end goes to the Child; the other closes with the pipe on return, so the
  // end of the child's output can be seen.
  if (out_pipe) child.stdout_fd_ = std::exchange(out_pipe->read, UniqueFd()).release();
  if (err_pipe) child.stderr_fd_ = std::exchange(err_pipe->read, UniqueFd()).release();
  if (in_pipe) child.stdin_fd_ = std::exchange(in_pipe->write, UniqueFd()).release();
  return child;
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view entries = path;
  for (;;) {
    const auto end = entries.find(':');
    // An empty entry means the current folder: /usr/bin::/bin looks for /usr/bin/x, ./x and /bin/x
    // in turn.
    const std::string_view folder = entries.substr(0, end);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(program);
    // Any execute bit counts, whoever may use it.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0) {
      return std::filesystem::path(std::move(candidate));
    }
    if (end == std::string_view::npos) return std::nullopt;
    entries.remove_prefix(end + 1);
  }
}

bool on_path(std::string_view program) { return find_on_path(program).has_value(); }

// Blocks until the program ends and answers the raw wait status, not the exit code.
std::expected<int, Error> run_detached_streams(const Command& command) {
  auto child = spawn(command, {});
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

}  // namespace tarn_core::process
