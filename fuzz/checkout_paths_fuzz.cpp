// The texts the desktop sends about a host's checkouts: a Git origin and a
// worktree-relative path. Neither check may crash, and what they accept keeps
// the rules that everything after them relies on.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/dispatch_checks.hpp"
#include "server/origin_rules.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tarn_server::checkout::check_origin(text)) {
    check(text.size() <= 2048, "an origin is short");
    check(text.find_first_of("#%?\\ ") == std::string_view::npos, "an origin holds no escapes or spaces");
    check(text.starts_with("https://") || text.starts_with("ssh://") || text.find('@') != std::string_view::npos,
          "an origin is HTTPS or SSH");
  }
  if (tarn_server::dispatch::check_relative_path(text)) {
    check(!text.starts_with("/"), "a relative path is relative");
    check(text.find('\0') == std::string_view::npos && text.find('\\') == std::string_view::npos,
          "a relative path holds no NUL or backslash");
  }
  return 0;
}
