/*
 * Reads and raises the descriptor limit, and counts what is left under it. raise_soft_limit
 * records the old soft limit in an environment variable, and children_limit later reads it back to
 * build the limit for child programs. room works from the current limit and the entries of
 * /proc/self/fd.
 */
#include "core/descriptors.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tarn_core::descriptors {

bool is_shortage(int code) { return code == EMFILE || code == ENFILE; }

std::string error_text(int code) { return is_shortage(code) ? std::string(kOutOfDescriptors) : std::strerror(code); }

std::size_t raise_soft_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      // Kept in the environment, which the desktop module and the terminal
      // daemon see too; a Tarn parent that raised its own has set it already.
      ::setenv(kChildrenLimitVariable, std::to_string(limit.rlim_cur).c_str(), 0);
      // Must come after the variable is set, since until here rlim_cur still holds the old limit
      // that is recorded.
      limit.rlim_cur = limit.rlim_max;
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<rlimit> children_limit() {
  const char* text = std::getenv(kChildrenLimitVariable);
  if (text == nullptr) return std::nullopt;
  const std::string_view digits = text;
  rlim_t soft = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), soft);
  rlimit limit{};
  // The whole text must be a positive number below the current soft limit. With 1024 recorded and
  // both limits at 4096, the result is 1024 soft and 4096 hard; with the soft limit still at 1024,
  // there is none.
  if (failed != std::errc() || end != digits.data() + digits.size() || soft == 0 ||
      ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || soft >= limit.rlim_cur) {
    return std::nullopt;
  }
  return rlimit{soft, limit.rlim_max};
}

std::optional<std::size_t> room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return is_shortage(errno) ? std::optional<std::size_t>(0) : std::nullopt;
  // Only numbers under the limit count: one above it, kept from a higher
  // limit, leaves no room below.
  std::size_t open = 0;
  // The descriptor that reads the folder is closed before returning, so it is left out of the
  // count.
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    unsigned long fd = 0;
    const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Skips "." and "..", which are not numbers.
    if (failed != std::errc() || end != name.data() + name.size()) continue;
    if (fd != static_cast<unsigned long>(own) && fd < limit.rlim_cur) ++open;
  }
  ::closedir(folder);
  const auto cap = static_cast<std::size_t>(limit.rlim_cur);
  // With a limit of 1024 and 24 open this gives 1000; the comparison keeps the unsigned
  // subtraction from wrapping.
  return open < cap ? cap - open : 0;
}

}  // namespace tarn_core::descriptors
