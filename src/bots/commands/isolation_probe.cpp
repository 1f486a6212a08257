/*
 * Starts a throwaway program inside Bubblewrap and turns each way it can fail into a sentence, so
 * an empty answer means the whole run succeeded.
 */
#include "bots/commands/isolation_probe.hpp"

#include <unistd.h>

#include <chrono>

#include "core/process.hpp"

namespace tarn::bots {

std::optional<std::string> isolation_probe() {
  constexpr const char* kBwrap = "/usr/bin/bwrap";
  if (::access(kBwrap, X_OK) != 0) return "Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started.";
  tarn_core::process::Command probe;
  probe.program = kBwrap;
  // Only /usr is bound from the host. The three links send /lib, /lib64 and /bin into it, so a
  // dynamically linked program still finds its loader.
  probe.args = {"--unshare-all", "--die-with-parent", "--new-session", "--clearenv",
                "--ro-bind",     "/usr",              "/usr",          "--symlink",
                "usr/lib",       "/lib",              "--symlink",     "usr/lib64",
                "/lib64",        "--symlink",         "usr/bin",       "/bin",
                "--proc",        "/proc",             "--dev",         "/dev",
                "--",            "/usr/bin/true"};
  probe.inherit_env = false;
  probe.time_limit = std::chrono::seconds(3);
  probe.output_cap = 4096;
  auto ran = tarn_core::process::run(probe);
  if (!ran) {
    if (ran.error().kind == tarn_core::process::ErrorKind::TimedOut) {
      return "The isolated command reached its time limit and was stopped.";
    }
    return "Could not start the isolated command: " + ran.error().message;
  }
  // Here the sandbox program did start and finish, but unsuccessfully; a failed start or a timeout
  // has already returned above.
  if (!ran->success()) return "The operating system refused isolated namespaces. No fallback to host access.";
  return std::nullopt;
}

}  // namespace tarn::bots
