#include "core/tree_keeper.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process_tree.hpp"
#include "core/unique_fd.hpp"
#include "core/write_all.hpp"

extern char** environ;

namespace tarn_core::tree_keeper {
namespace {

// The name a keeper starts with: no program is called so, so no other start
// of this executable is taken for one.
constexpr std::string_view kKeeperName = "tarn-tree-keeper";
// What the keeper gets when this process ends; it waits for it, so the
// signal only wakes it.
constexpr int kParentEnded = SIGTERM;

// The program's part of the plan, as NUL-ended fields: this process's pid,
// its group and session ("1" or "0"), close_from, the closed descriptors, the
// program, its arguments and its environment, each list after its length.
std::string encode(const child_start::Plan& plan, pid_t parent) {
  std::string out;
  const auto field = [&](std::string_view text) {
    out.append(text);
    out.push_back('\0');
  };
  const auto list = [&](char* const* items) {
    std::size_t count = 0;
    while (items != nullptr && items[count] != nullptr) ++count;
    field(std::to_string(count));
    for (std::size_t i = 0; i < count; ++i) field(items[i]);
  };
  field(std::to_string(parent));
  field(plan.own_group ? "1" : "0");
  field(plan.new_session ? "1" : "0");
  field(std::to_string(plan.close_from));
  field(std::to_string(plan.closed.size()));
  for (const int fd : plan.closed) field(std::to_string(fd));
  field(plan.program);
  list(plan.argv);
  list(plan.envp);
  return out;
}

struct KeptPlan {
  pid_t parent = 0;
  bool own_group = false;
  bool new_session = false;
  int close_from = 3;
  std::vector<int> closed;
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
};

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<KeptPlan> decode(std::string_view bytes) {
  std::vector<std::string_view> fields;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  std::size_t at = 0;
  const auto next = [&]() -> std::optional<std::string_view> {
    if (at >= fields.size()) return std::nullopt;
    return fields[at++];
  };
  const auto next_number = [&]() -> std::optional<int> {
    const auto text = next();
    return text ? number(*text) : std::nullopt;
  };
  const auto next_list = [&](std::vector<std::string>& into) {
    const auto count = next_number();
    if (!count || *count < 0) return false;
    for (int i = 0; i < *count; ++i) {
      const auto text = next();
      if (!text) return false;
      into.emplace_back(*text);
    }
    return true;
  };
  KeptPlan plan;
  const auto parent = next_number();
  const auto own_group = next_number();
  const auto new_session = next_number();
  const auto close_from = next_number();
  const auto closed = next_number();
  if (!parent || !own_group || !new_session || !close_from || !closed || *closed < 0) return std::nullopt;
  plan.parent = *parent;
  plan.own_group = *own_group == 1;
  plan.new_session = *new_session == 1;
  plan.close_from = *close_from;
  for (int i = 0; i < *closed; ++i) {
    const auto fd = next_number();
    if (!fd) return std::nullopt;
    plan.closed.push_back(*fd);
  }
  const auto program = next();
  if (!program) return std::nullopt;
  plan.program = *program;
  if (!next_list(plan.argv) || !next_list(plan.envp) || at != fields.size()) return std::nullopt;
  return plan;
}

std::optional<std::string> read_whole(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Ends the keeper as its program ended: the same exit code, or the same
// signal (with no core file of the keeper's own).
[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  ::kill(::getpid(), signal);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + signal);
}

// The keeper: starts the program, says how that went on `report_fd`, then
// waits with every signal blocked, as the parent of the program and of every
// process of its tree that loses its own parent.
[[noreturn]] void keep(int plan_fd, int report_fd) {
  ::prctl(PR_SET_NAME, "tarn-keeper");
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  // Waited for, not ignored: an ignored SIGCHLD would reap the program unseen.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGCHLD, &standard, nullptr);
  const auto report = [report_fd](int code) {
    (void)write_all(report_fd, std::string_view(reinterpret_cast<const char*>(&code), sizeof code));
  };
  const auto bytes = read_whole(plan_fd);
  ::close(plan_fd);
  const auto kept = bytes ? decode(*bytes) : std::nullopt;
  if (!kept) {
    report(EINVAL);
    ::_exit(127);
  }
  // Nobody is left to end it: the process that asked for it has ended.
  if (::getppid() != kept->parent) ::_exit(127);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(errno);
    ::_exit(127);
  }
  ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> argv_text = kept->argv;
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = kept->envp;
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  child_start::Plan plan;
  plan.program = kept->program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.closed = kept->closed;
  plan.close_from = kept->close_from;
  plan.own_group = kept->own_group;
  plan.new_session = kept->new_session;
  sigemptyset(&plan.defaults);
  // The program dies with its keeper too, should the keeper be killed.
  plan.death_signal = SIGKILL;
  plan.parent = ::getpid();
  const auto started = child_start::start(plan);
  if (!started) {
    report(started.error());
    ::_exit(127);
  }
  const pid_t program = *started;
  report(0);
  ::close(report_fd);

  // The keeper holds nothing of the program's: its streams end when the program's tree lets go of them.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  (void)child_start::close_from(3);
  (void)!::chdir("/");

  const pid_t self = ::getpid();
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&all, &info);
    if (signal < 0) continue;
    if (signal == SIGCHLD) {
      int status = 0;
      for (pid_t done; (done = ::waitpid(-1, &status, WNOHANG)) > 0;) {
        if (done != program) continue;
        process_tree::end_descendants(self);
        end_as(status);
      }
      continue;
    }
    if (::getppid() != kept->parent) {
      process_tree::end_descendants(self);
      ::_exit(128 + SIGKILL);
    }
    // The keeper stands for the program: what is sent to it is the program's.
    // In the group of the process that started them, the program gets what
    // reaches that group (a terminal's Ctrl-C) by itself.
    if (kept->own_group || kept->new_session) {
      ::kill(-program, signal);
    } else if (info.si_code == SI_USER && info.si_pid == kept->parent) {
      ::kill(program, signal);
    }
  }
}

// Run before main: a start of this executable as a keeper never reaches it.
// The C library hands the arguments to the functions it runs at start.
__attribute__((constructor(101))) void keep_when_started_as_keeper(int argc, char** argv, char** /*envp*/) {
  if (argc != 3 || argv == nullptr || argv[0] == nullptr || std::string_view(argv[0]) != kKeeperName) return;
  const auto plan_fd = number(argv[1]);
  const auto report_fd = number(argv[2]);
  if (!plan_fd || !report_fd) ::_exit(127);
  keep(*plan_fd, *report_fd);
}

}  // namespace

std::expected<pid_t, int> start(const child_start::Plan& plan) {
  UniqueFd plan_file(::memfd_create("tarn-keeper-plan", MFD_CLOEXEC));
  if (plan_file.get() < 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  if (!write_all(plan_file.get(), encode(plan, parent))) return std::unexpected(errno != 0 ? errno : EIO);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);

  // The keeper finds them just past the descriptors the program gets.
  const int plan_at = plan.close_from;
  const int report_at = plan.close_from + 1;
  // Copies above every target, so no step before theirs overwrites them.
  int above = report_at + 1;
  for (const auto& step : plan.steps) above = std::max(above, step.target + 1);
  UniqueFd plan_copy(::fcntl(plan_file.get(), F_DUPFD_CLOEXEC, above));
  if (plan_copy.get() < 0) return std::unexpected(errno);
  UniqueFd report_copy(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, above));
  if (report_copy.get() < 0) return std::unexpected(errno);

  std::string name(kKeeperName);
  std::string plan_arg = std::to_string(plan_at);
  std::string report_arg = std::to_string(report_at);
  char* argv[] = {name.data(), plan_arg.data(), report_arg.data(), nullptr};
  child_start::Plan keeper = plan;
  keeper.program = "/proc/self/exe";
  keeper.argv = argv;
  // This process's own: the keeper looks the program up on the PATH this process has.
  keeper.envp = environ;
  using child_start::FdStep;
  keeper.steps.push_back({FdStep::Kind::Dup, plan_copy.get(), plan_at});
  keeper.steps.push_back({FdStep::Kind::Dup, report_copy.get(), report_at});
  keeper.close_from = report_at + 1;
  // A group of its own, whose only member is the keeper: the program leads its own, as it would unkept.
  keeper.own_group = plan.own_group || plan.new_session;
  keeper.new_session = false;
  keeper.death_signal = kParentEnded;
  keeper.parent = parent;
  const auto started = child_start::start(keeper);
  if (!started) return started;
  report_write.reset();
  report_copy.reset();
  plan_copy.reset();

  int code = 0;
  std::size_t got = 0;
  auto* into = reinterpret_cast<char*>(&code);
  while (got < sizeof code) {
    const ssize_t n = ::read(report_read.get(), into + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof code && code == 0) return *started;
  while (::waitpid(*started, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A keeper that ended before it could say how the start went.
  return std::unexpected(got == sizeof code ? code : ECHILD);
}

}  // namespace tarn_core::tree_keeper
