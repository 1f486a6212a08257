#include "core/child_start.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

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

// posix_spawnp's search: this process's PATH (the C library's default
// without one), and no shell for a file without a "#!" line, which execvpe
// would give it. Returns only when nothing could be started.
void exec_on_path(const char* program, char* const* argv, char* const* envp) {
  if (std::strchr(program, '/') != nullptr) {
    ::execve(program, argv, envp);
    return;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/bin:/usr/bin";
  const std::size_t name_length = std::strlen(program);
  bool denied = false;
  int error = ENOENT;
  for (const char* entry = path;; ) {
    const char* end = ::strchrnul(entry, ':');
    const auto length = static_cast<std::size_t>(end - entry);
    char candidate[PATH_MAX];
    if (length + 1 + name_length < sizeof candidate) {
      // An empty entry is the current folder.
      std::memcpy(candidate, length == 0 ? "." : entry, length == 0 ? 1 : length);
      const std::size_t slash = length == 0 ? 1 : length;
      candidate[slash] = '/';
      std::memcpy(candidate + slash + 1, program, name_length + 1);
      ::execve(candidate, argv, envp);
      if (errno == EACCES) {
        denied = true;
      } else if (errno != ENOENT && errno != ENOTDIR && errno != ESTALE && errno != ENODEV && errno != ETIMEDOUT) {
        return;  // found, and it cannot run: that is the answer
      }
    } else {
      error = ENAMETOOLONG;
    }
    if (*end == '\0') break;
    entry = end + 1;
  }
  errno = denied ? EACCES : error;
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
  if (plan.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail();
    // Its parent ended before the signal was set: nobody is left to end it.
    if (::getppid() != plan.parent) ::_exit(127);
  }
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
  exec_on_path(plan.program, plan.argv, plan.envp);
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
