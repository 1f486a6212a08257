#pragma once
// The one runner for outside programs (git, gh, ssh, agent programs). A
// program is started from an argv array, never through a shell, in its own
// process group, so a time limit can end it together with its children.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarn_core::process {

/// Changes to the environment a child starts with.
struct EnvEdit {
  std::vector<std::pair<std::string, std::string>> set;  // applied in order
  std::vector<std::string> unset;                        // applied before `set`
};

struct Command {
  std::string program;                            // looked up on PATH when it holds no "/"
  std::vector<std::string> args;                  // argv[1..], passed unchanged
  std::optional<std::filesystem::path> cwd;       // none: the caller's current folder
  bool inherit_env = true;                        // start from this process's environment
  EnvEdit env;                                    // then apply these edits
  bool apply_child_env_edit = true;               // false: the caller already chose what to take of it
  std::optional<std::string> stdin_bytes;         // none: stdin is empty and closed
  // Instead of stdin_bytes: the file's bytes, read and written in pieces, so
  // a large input is never held whole.
  std::optional<std::filesystem::path> stdin_file;
  std::optional<std::chrono::milliseconds> time_limit;
  // Ended once this long passes without a byte written to its input or read
  // from its outputs: a limit that grows with the work, for a large input on
  // a slow link.
  std::optional<std::chrono::milliseconds> stall_limit;
  // A program ended early (time limit, closing) gets SIGTERM and this long to
  // go before SIGKILL: git removes its lock files on SIGTERM.
  std::chrono::milliseconds term_grace{2000};
  std::size_t output_cap = 64u << 20;             // per stream; the rest is read and dropped
  std::optional<std::size_t> stderr_cap;          // none: output_cap
  // A stream past its cap ends the run at once (Io, file_too_large) instead
  // of being read and dropped, so a flood does not run on to the time limit.
  bool fail_past_cap = false;
};

struct Output {
  int wait_status = 0;  // as waitpid reports it
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  /// True when the program exited with status 0.
  bool success() const;
  /// The exit code, or none when a signal ended the program.
  std::optional<int> exit_code() const;
  /// The signal that ended the program, or none when it exited.
  std::optional<int> term_signal() const;
};

enum class ErrorKind {
  NotFound,  // the program could not be found
  Io,        // the folder is not a directory, starting or waiting failed
  TimedOut,  // the time limit passed; the whole process group was ended
};

/// How a failed read of the program's output begins its message.
inline constexpr std::string_view kOutputReadFailed = "could not read the output";

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::error_code code;  // the system error, when there is one
  std::string message;   // English text of the failure
  // `run` only: the program had started, and watching it failed (waiting,
  // reading its output, Tarn closing) or its limit passed.
  bool after_start = false;
};

/// Runs `command` to its end and answers its wait status and captured output.
/// Fails with NotFound, Io (bad folder, spawn or wait failure, an input file
/// or an output that cannot be read, an output past its cap with
/// `fail_past_cap`, or ended by `end_running_programs`) or TimedOut (its time
/// limit or its stall limit).
std::expected<Output, Error> run(const Command& command);

/// For the end of the process: from now on `run` starts nothing, and the
/// programs it runs get `grace` to finish before their process groups are
/// ended (SIGTERM, then SIGKILL after each command's `term_grace`), so work
/// waiting on them (a push whose remote hangs) ends too.
/// Returns once no program of `run` is left.
void end_running_programs(std::chrono::milliseconds grace);

/// Where a spawned child's standard stream goes.
enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  bool own_group = true;  // false: stays in this process's group, as a program in a terminal must
  // Further descriptors the child gets: {this process's fd, the child's fd}.
  // They are passed through copies, so a source may be another's target.
  std::vector<std::pair<int, int>> extra_fds;
  // Ended when this process ends, however it ends, a kill -9 included, with
  // every process it started, also one that left for a session of its own:
  // for a program that must never outlive Tarn (an engine, an MCP server). It
  // runs under a keeper whose pid and wait status stand for it, and what it
  // leaves running when it ends is ended then.
  bool die_with_parent = false;
};

/// A child started by `spawn`, left running; the caller waits for it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // closes the pipes; never kills or waits
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  /// The read end of a piped stdout or stderr, or -1; `take_*` hands it over.
  int take_stdout();
  int take_stderr();
  /// The write end of a piped stdin, or -1; closing it ends the child's input.
  int take_stdin();
  /// Sends `signal` to the child (its group when it has its own).
  void kill(int signal);
  /// Ends the child, its group and every process descended from it, also
  /// those that moved to a group or session of their own (an agent's shell
  /// commands): all are stopped first, so none forks on, then killed.
  void kill_tree();
  /// Blocks until the child ends: its wait status, or the failure. A child
  /// already reaped answers the status it ended with.
  std::expected<int, Error> wait();
  /// Checks without blocking: the wait status once the child has ended, none
  /// while it runs, or the failure of the check.
  std::expected<std::optional<int>, Error> try_wait();

 private:
  friend std::expected<Child, Error> spawn(const Command& command, const SpawnOptions& options);
  int pid_ = -1;
  bool own_group_ = true;
  bool reaped_ = false;
  int status_ = 0;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int stdin_fd_ = -1;
};

/// Starts `command` (program, arguments, folder, environment edits; its
/// input, its time and stall limits and cap are not used) and answers the running
/// child. Fails with NotFound or Io like `run`.
std::expected<Child, Error> spawn(const Command& command, const SpawnOptions& options);

/// Runs `command` with its streams on /dev/null and waits for the program
/// itself only, with no time limit: what it starts and leaves running (an
/// editor, a browser) is neither awaited nor ended. Its wait status, or
/// NotFound or Io like `spawn`.
std::expected<int, Error> run_detached_streams(const Command& command);

/// The first file `program` in the folders of PATH (":"-separated; an empty
/// entry is the current folder) that is a regular file, links followed, with
/// an execute bit.
std::optional<std::filesystem::path> find_on_path(std::string_view program);
/// True when `find_on_path` finds `program`.
bool on_path(std::string_view program);

/// Installs the process-wide edit applied to every child's environment after
/// the command's own; the last installation wins.
void set_child_env_edit(EnvEdit edit);

/// The installed process-wide edit, with every variable set through
/// set_own_variable unset.
EnvEdit child_env_edit();

/// Sets `name` to `value` for this process and the libraries it runs, unless
/// it is set already: no child gets it, while a value that came from outside
/// stays, and goes on to children as before. True when this call set it.
/// Call before any thread that reads the environment starts: a new name
/// makes setenv grow the environment's array, freeing the one a getenv on
/// another thread may be reading.
bool set_own_variable(const std::string& name, const std::string& value);

/// Unsets a variable set_own_variable set; a value from outside stays.
void unset_own_variable(const std::string& name);

/// This process's environment as ordered name and value pairs.
std::vector<std::pair<std::string, std::string>> current_environment();

/// `env` with `edit` applied: every name of `unset` removed, then every pair
/// of `set` set in order, an existing name keeping its place.
void apply_env_edit(std::vector<std::pair<std::string, std::string>>& env, const EnvEdit& edit);

}  // namespace tarn_core::process
