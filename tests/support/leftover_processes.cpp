/*
 * Walks the numeric folders of /proc, splits each process's environment block at its NUL bytes and
 * kills the process on an exact match with the given entry.
 */
#include "support/leftover_processes.hpp"
#include "support/proc_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

void kill_processes_with_env(std::string_view entry) {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // from_chars stops at the first non-digit, so "12ab" gives 12 with `end` short of the name's
    // end and is skipped.
    if (error != std::errc() || end != name.data() + name.size() || pid == ::getpid()) continue;
    const std::string environ = proc_text(item.path() / "environ");
    for (std::size_t start = 0; start < environ.size();) {
      const std::size_t stop = environ.find('\0', start);
      const std::string_view variable(environ.data() + start, (stop == std::string::npos ? environ.size() : stop) - start);
      // Whole entries are compared: "HOME=/tmp/x" does not match "HOME=/tmp/xy".
      if (variable == entry) {
        ::kill(pid, SIGKILL);
        break;
      }
      if (stop == std::string::npos) break;
      start = stop + 1;
    }
  }
}

}  // namespace test_support
