#include "bots/isolation/child_watch.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/child_start.hpp"

namespace tarn::bots::isolation {
namespace {

// The child, while this process waits for it.
volatile sig_atomic_t g_child = 0;

void pass_on(int signal) {
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal);
}

}  // namespace

int run_as_child(const char* program, char** argv, char** envp, const std::function<void()>& after) {
  // The child ends with what started this process, as a sandbox's own
  // would: told, this process ends the child and then does what comes after.
  const pid_t parent = ::getppid();
  // Held until the child's pid is known, so none is lost before.
  sigset_t passed;
  ::sigemptyset(&passed);
  for (const int signal : {SIGTERM, SIGHUP}) ::sigaddset(&passed, signal);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &passed, &before);
  for (const int signal : {SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = pass_on;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) {
    after();
    return 128 + SIGTERM;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "tarn: could not start %s: %s\n", program, std::strerror(errno));
    after();
    return 127;
  }
  if (child == 0) {
    for (const int signal : {SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    (void)tarn_core::child_start::close_from(3);
    ::execve(program, argv, envp);
    std::fprintf(stderr, "tarn: could not run %s: %s\n", program, std::strerror(errno));
    ::_exit(127);
  }
  g_child = child;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  after();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: so is this process, as a parent waiting on it expects.
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  return 128 + signal;
}

}  // namespace tarn::bots::isolation
