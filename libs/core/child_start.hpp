#pragma once
// Starting a program the way posix_spawn does (vfork, then exec), with the one
// step posix_spawn has no attribute for: the child's descriptor limit. Tarn
// raises its own soft limit, and a program it starts must get the session's.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <vector>

namespace tarn_core::child_start {

/// One step on the child's descriptors, taken in order before the exec.
struct FdStep {
  enum class Kind { Dup, OpenNull };
  Kind kind = Kind::Dup;
  int source = -1;     // Dup: the descriptor placed at `target`
  int target = -1;
  int open_flags = 0;  // OpenNull: how /dev/null is opened at `target`
};

struct Plan {
  const char* program = nullptr;  // looked up on this process's PATH when it holds no "/"
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::vector<FdStep> steps;
  std::vector<int> closed;        // closed after the steps
  int close_from = 3;             // and every descriptor from here up
  const char* cwd = nullptr;      // entered last
  bool own_group = false;
  bool new_session = false;       // a session of its own, with no terminal of the caller's
  sigset_t defaults{};            // signals whose handling goes back to the default
  std::optional<rlimit> descriptor_limit;
  // Sent to the child when the thread that starts it ends (PR_SET_PDEATHSIG);
  // 0: none. `parent` is this process, to catch an end before it was set.
  int death_signal = 0;
  pid_t parent = 0;
};

/// Closes every descriptor from `first` up, also on kernels before
/// close_range (tarn-server runs on older hosts); safe between fork and exec.
/// False when neither way could.
bool close_from(int first);

/// Starts the plan's program with an empty signal mask; its pid, or the errno
/// of the step that failed, the exec's included (that child is reaped here).
std::expected<pid_t, int> start(const Plan& plan);

}  // namespace tarn_core::child_start
