#include "core/child_start.hpp"

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn_core::child_start {
namespace {

// For kernels before close_range: the numbers in /proc/self/fd, read with a
// buffer on the stack. Closing while reading can hide entries, so passes go
// on until one closes nothing.
bool close_listed_from(int first) {
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  for (bool closed = true; closed;) {
    closed = false;
    if (::lseek(folder, 0, SEEK_SET) != 0) break;
    alignas(dirent64) char buffer[2048];
    for (long size; (size = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (*digit != '\0' || digit == entry->d_name || fd < first || fd == folder) continue;
        ::close(fd);
        closed = true;
      }
    }
  }
  ::close(folder);
  return true;
}

// Between vfork and exec the child shares the parent's memory: it calls only
// what a signal handler may, allocates nothing and never returns.
[[noreturn]] void run_child(const Plan& plan, volatile int* failure) {
  // A handler of the parent's must not run here, on the parent's memory.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_IGN && current.sa_handler != SIG_DFL;
    if (handled || sigismember(&plan.defaults, signal) == 1) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      sigemptyset(&reset.sa_mask);
      ::sigaction(signal, &reset, nullptr);
    }
  }
  const auto fail = [failure] {
    *failure = errno != 0 ? errno : EINVAL;
    ::_exit(127);
  };
  if (plan.own_group && ::setpgid(0, 0) != 0) fail();
  if (plan.new_session && ::setsid() < 0) fail();
  for (const FdStep& step : plan.steps) {
    int source = step.source;
    if (step.kind == FdStep::Kind::OpenNull) {
      source = ::open("/dev/null", step.open_flags);
      if (source < 0) fail();
    }
    if (source == step.target) {
      // Kept across the exec, as posix_spawn's dup2 onto itself does.
      if (::fcntl(source, F_SETFD, 0) != 0) fail();
      continue;
    }
    if (::dup2(source, step.target) < 0) fail();
    if (step.kind == FdStep::Kind::OpenNull) ::close(source);
  }
  for (const int fd : plan.closed) ::close(fd);
  if (!close_from(plan.close_from)) fail();
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) fail();
  if (plan.descriptor_limit && ::setrlimit(RLIMIT_NOFILE, &*plan.descriptor_limit) != 0) fail();
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execvpe(plan.program, plan.argv, plan.envp);
  fail();
  ::_exit(127);
}

}  // namespace

bool close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return true;
  return errno == ENOSYS && close_listed_from(first);
}

std::expected<pid_t, int> start(const Plan& plan) {
  // Every signal waits until the child has reset its handlers.
  sigset_t all;
  sigfillset(&all);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  volatile int failure = 0;
  const pid_t pid = ::vfork();
  if (pid == 0) run_child(plan, &failure);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(fork_error);
  if (failure != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(static_cast<int>(failure));
  }
  return pid;
}

}  // namespace tarn_core::child_start
